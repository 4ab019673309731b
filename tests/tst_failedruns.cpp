#include "CertificateWizardDriver.h"
#include "KeyAndCertificateFixtures.h"
#include "TestSupport.h"
#include "uCertwrightCommon.h"
#include "uGenerateCSRForm.h"
#include "uOutputReplacement.h"
#include "uPrepareIISForm.h"
#include "uPrepareIndyIntrawebForm.h"
#include "uSelfSignForm.h"
#include "uToolSteps.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

// The wizard, and for Indy/IntraWeb the route, that a row drives.
enum class Route { Request, SelfSigned, IIS, IndyFromPfx, IndyFromKey };

using Indy = TfrmPrepareIndyIntraweb;

// Pass phrases that nothing else in a box could contain by chance.
const QString kTypedNewPassPhrase = QStringLiteral("Zebra9-new-phrase");
const QString kInputPassPhrase = QStringLiteral("Hunter2-key-phrase");
const QString kPfxPassPhrase = QStringLiteral("Walrus7-pfx-phrase");
const QString kCrossedPassPhrase = QStringLiteral("Otter5-wrong-phrase");

// What a row sets up beyond its inputs.
enum class Condition { None, NoTool, ConfigurationFileBlocked };

} // namespace

Q_DECLARE_METATYPE(Route)
Q_DECLARE_METATYPE(Condition)

// A run that fails where the user agreed to replace existing outputs: the old files come back
// byte for byte, and the error box says, where the tool makes it plain, why the run failed,
// with the command line and the tool's output, but no pass phrase, behind "Show Details...".
class TestFailedRuns : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QVERIFY(authority.isReady());
        QVERIFY(makeKey(inputs.file("site.key"), kInputPassPhrase));
        QVERIFY(authority.sign(inputs.file("site.key"), kInputPassPhrase, "www.example.org",
                               inputs.file("site.pem")));
        QVERIFY(makeKey(inputs.file("other.key"), QString()));
        QVERIFY(authority.sign(inputs.file("other.key"), QString(), "other.example.org",
                               inputs.file("other.pem")));
        QVERIFY(QFile::copy(inputs.file("site.pem"), inputs.file("certificate.key")));
        writeFileContent(inputs.file("garbage.pem"), "-----BEGIN CERTIFICATE-----\nnot base64\n");
        writeFileContent(inputs.file("text.pfx"), "this is no PKCS#12 file\n");
        const QString key = inputs.file("site.key");
        const QString passIn = "pass:" + kInputPassPhrase;
        const QString passOut = "pass:" + kPfxPassPhrase;
        runOpenSSL({"pkcs12", "-export", "-inkey", key, "-passin", passIn, "-in",
                    inputs.file("site.pem"), "-passout", passOut, "-out", inputs.file("site.pfx")});
        runOpenSSL({"pkcs12", "-export", "-nocerts", "-inkey", key, "-passin", passIn, "-passout",
                    passOut, "-out", inputs.file("keyonly.pfx")});
        QVERIFY(!bundleContent(inputs.file("site.pfx"), kPfxPassPhrase).isEmpty());
        QVERIFY(!bundleContent(inputs.file("keyonly.pfx"), kPfxPassPhrase).isEmpty());
    }

    void replacedOutputsComeBackAndTheBoxSaysWhy_data() {
        QTest::addColumn<Route>("route");
        // The key file or .pfx file; the e-mail address in the two certificate wizards.
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("currentPassPhrase");
        QTest::addColumn<Condition>("condition");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("explanation");
        // The beginning of the failed command line, and what the tool said about it.
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("toolSaid");

        const QString pfx = "site.pfx";
        const QStringList pems{"key.pem", "cert.pem"};
        const QString request = ToolSteps::kGenerationFailedMessage;
        const QString prepare = kShownRunFailure;
        const QString ascii = "admin@shop.test";
        const QString nonAscii = QString::fromUtf8("jörg@shop.test");
        addRow("IIS, wrong pass phrase", Route::IIS, "site.key", "site.pem", kCrossedPassPhrase,
               Condition::None, QStringList{pfx}, prepare, ToolSteps::kWrongPassPhraseExplanation,
               "pkcs12 -export", "maybe wrong password");
        addRow("IIS, certificate of another key", Route::IIS, "site.key", "other.pem",
               kInputPassPhrase, Condition::None, QStringList{pfx}, prepare,
               ToolSteps::kKeyMismatchExplanation, "pkcs12 -export", "key values mismatch");
        addRow("IIS, key file that holds a certificate", Route::IIS, "certificate.key", "site.pem",
               kInputPassPhrase, Condition::None, QStringList{"certificate.pfx"}, prepare,
               ToolSteps::kNotPrivateKeyExplanation, "pkcs12 -export",
               "Could not read private key");
        addRow("IIS, text that is no certificate", Route::IIS, "site.key", "garbage.pem",
               kInputPassPhrase, Condition::None, QStringList{pfx}, prepare,
               ToolSteps::kNotCertificateExplanation, "pkcs12 -export",
               "Could not read any certificates");
        addRow("Indy .pfx route, wrong pass phrase", Route::IndyFromPfx, "site.pfx", QString(),
               kCrossedPassPhrase, Condition::None, pems, prepare,
               ToolSteps::kWrongPassPhraseExplanation, "pkcs12 -in", "Mac verify error");
        addRow("Indy .pfx route, no PKCS#12 file", Route::IndyFromPfx, "text.pfx", QString(),
               kPfxPassPhrase, Condition::None, pems, prepare, ToolSteps::kNotPkcs12Explanation,
               "pkcs12 -in", "asn1_d2i_read_bio");
        // The key run succeeds and the certificate run finds no certificate: both old files
        // come back, as the user agreed to replace them as a pair.
        addRow("Indy .pfx route, second run fails", Route::IndyFromPfx, "keyonly.pfx", QString(),
               kPfxPassPhrase, Condition::None, pems, prepare,
               ToolSteps::kIncompleteOutputExplanation.arg(ToolSteps::kCertificateNoun),
               "pkcs12 -in", ToolSteps::kNoToolOutput);
        addRow("Indy key route, wrong pass phrase", Route::IndyFromKey, "site.key", "site.pem",
               kCrossedPassPhrase, Condition::None, QStringList{"key.pem", "cert.pem", "__tmp.p12"},
               prepare, ToolSteps::kWrongPassPhraseExplanation, "pkcs12 -export", "bad decrypt");
        addRow("Indy key route, certificate of another key", Route::IndyFromKey, "site.key",
               "other.pem", kInputPassPhrase, Condition::None, pems, prepare,
               ToolSteps::kKeyMismatchExplanation, "pkcs12 -export", "key values mismatch");
        addRow("request, second run fails", Route::Request, nonAscii, QString(), QString(),
               Condition::None, QStringList{"www.shop.test.key", "www.shop.test.csr"}, request,
               ToolSteps::kExitStatusExplanation.arg(1), "req -new", "illegal characters");
        addRow("self-signed, second run fails", Route::SelfSigned, nonAscii, QString(), QString(),
               Condition::None, QStringList{"www.shop.test.key", "www.shop.test.cer"}, request,
               ToolSteps::kExitStatusExplanation.arg(1), "req -new -x509", "illegal characters");
        addRow("request, no tool", Route::Request, ascii, QString(), QString(), Condition::NoTool,
               QStringList{"www.shop.test.key", "www.shop.test.csr"}, request,
               ToolSteps::kToolNotStartedExplanation, "genrsa -des3",
               "could not be started: No such file or directory");
        // The configuration file is written before any run; its failure restores as well.
        addRow("self-signed, configuration file cannot be written", Route::SelfSigned, ascii,
               QString(), QString(), Condition::ConfigurationFileBlocked,
               QStringList{"www.shop.test.key", "www.shop.test.cer"}, "__config.tmp", QString(),
               QString(), QString());
    }
    void replacedOutputsComeBackAndTheBoxSaysWhy() {
        QFETCH(Route, route);
        QFETCH(QString, input);
        QFETCH(QString, certificate);
        QFETCH(QString, currentPassPhrase);
        QFETCH(Condition, condition);
        QFETCH(QStringList, existing);
        QFETCH(QString, message);
        QFETCH(QString, explanation);
        QFETCH(QString, command);
        QFETCH(QString, toolSaid);
        TempProgramFolder program(condition != Condition::NoTool);
        TempFolder work;
        for (const QString& name : existing)
            writeFileContent(work.file(name), "earlier " + name.toUtf8() + "\n");
        if (condition == Condition::ConfigurationFileBlocked)
            QVERIFY(QDir(work.path()).mkdir("__config.tmp"));
        const auto before = folderContent(work.path());

        const std::unique_ptr<QDialog> window =
            openOnRunPage(route, input, certificate, work.path());
        auto* wizard = qobject_cast<TWizardFrame*>(window.get());
        const int page = wizard->currentPage();
        QVector<ModalScript::Action> answers;
        if (route == Route::Request)
            answers << enterPassPhrases(QString(), kTypedNewPassPhrase);
        else if (route != Route::SelfSigned)
            answers << enterPassPhrases(currentPassPhrase, kTypedNewPassPhrase);
        for (const QString& name : existing)
            if (name != ToolSteps::kBundleFileName)
                answers << pressButton(QMessageBox::Yes);
        MessageBoxTexts box;
        answers << noteTextsAndPressOk(&box);
        ModalScript script(answers);
        wizard->btnNext->click();

        QCOMPARE(script.remaining(), 0);
        // A run's failure shows its message as it is; any other names the file it could not write.
        if (command.isEmpty())
            QVERIFY2(script.seen.constLast().contains(message),
                     qPrintable(script.seen.constLast()));
        else
            QCOMPARE(script.seen.constLast(), message);
        QCOMPARE(wizard->currentPage(), page);
        for (const QString& name : existing)
            QCOMPARE(fileContent(work.file(name)), before.value(name));
        const QStringList hidden = QDir(work.path()).entryList({".*"}, QDir::Files | QDir::Hidden);
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(' ')));
        // Nothing written for the step stays: no pasted certificate, request configuration,
        // bundle or pass phrase.
        QCOMPARE(folderContent(work.path()), before);
        if (route != Route::SelfSigned)
            QVERIFY(passPhraseFilesEmpty(program.path()));
        QCOMPARE(box.informative, explanation);
        if (command.isEmpty()) {
            QCOMPARE(box.detailed, QString());
            return;
        }
        QVERIFY2(box.detailed.contains("\n" + program.file("openssl") + " " + command),
                 qPrintable(box.detailed));
        QVERIFY2(box.detailed.contains(toolSaid), qPrintable(box.detailed));
        for (const QString& passPhrase : {kTypedNewPassPhrase, currentPassPhrase})
            if (!passPhrase.isEmpty())
                QVERIFY2(!box.detailed.contains(passPhrase), qPrintable(box.detailed));
    }

    // While the step runs the old file waits under a hidden name; a failed step puts it back
    // over whatever the step left in its place, a successful one deletes it. A link under the
    // output's name is moved as a link, so nothing is ever written through it.
    void oldFileComesBackOverTheFailedOutput_data() {
        QTest::addColumn<QString>("linkTarget"); // empty: a plain file
        addRow("file", QString());
        addRow("link to a file elsewhere", "elsewhere");
        addRow("link to nothing", "nothing");
    }
    void oldFileComesBackOverTheFailedOutput() {
        QFETCH(QString, linkTarget);
        TempFolder work;
        TempFolder other;
        const QString output = work.file("out.key");
        writeFileContent(other.file("elsewhere"), "another user's file");
        if (linkTarget.isEmpty())
            writeFileContent(output, "old key");
        else
            QVERIFY(QFile::link(other.file(linkTarget), output));
        const QFileInfo before(output);
        QStringList hiddenWhileRunning;
        QVERIFY_THROWS_EXCEPTION(
            PageError, replaceOutputs({output}, [&] {
                // A running copy's files are left where they are.
                QCOMPARE(putBackLeftBehindFiles(work.path()), QString());
                hiddenWhileRunning =
                    QDir(work.path()).entryList({".*"}, QDir::Files | QDir::Hidden | QDir::System);
                writeFileContent(output, "half-made key");
                throw PageError("failed");
            }));
        QCOMPARE(hiddenWhileRunning.size(), 1);
        const QFileInfo restored(output);
        QCOMPARE(restored.isSymLink(), before.isSymLink());
        QCOMPARE(restored.symLinkTarget(), before.symLinkTarget());
        if (linkTarget.isEmpty())
            QCOMPARE(fileContent(output), QByteArray("old key"));
        QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"out.key"});

        replaceOutputs({output}, [&] { writeFileContent(output, "new key"); });
        QVERIFY(!QFileInfo(output).isSymLink());
        QCOMPARE(fileContent(output), QByteArray("new key"));
        QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{"out.key"});
        QCOMPARE(filesIn(other.path()), QSet<QString>{"elsewhere"});
        QCOMPARE(fileContent(other.file("elsewhere")), QByteArray("another user's file"));
    }

    // When something the step cannot remove has taken the output's place, the old file stays
    // under its hidden name and the box says where, below the step's own explanation.
    void oldFileThatCannotComeBackIsNamed() {
        TempFolder work;
        const QString output = work.file("out.key");
        writeFileContent(output, "old key");
        QString explanation;
        try {
            replaceOutputs({output}, [&] {
                QVERIFY(QDir().mkdir(output));
                throw PageError("failed", "the reason");
            });
            QFAIL("the step's failure was lost");
        } catch (const PageError& error) {
            QCOMPARE(error.message(), QString("failed"));
            explanation = error.explanation();
        }
        const QStringList kept = QDir(work.path()).entryList({".*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(fileContent(work.file(kept[0])), QByteArray("old key"));
        QVERIFY2(explanation.startsWith("the reason\n\n"), qPrintable(explanation));
        QVERIFY2(explanation.contains("\"" + work.file(kept[0]) + "\""), qPrintable(explanation));
    }

    // A step that starts puts back what a copy of the program that no longer runs left set
    // aside, where the name is free, and names the others; a copy that still runs holds the
    // lock of its files.
    void leftBehindFilesComeBack_data() {
        QTest::addColumn<QString>("owner");
        QTest::addColumn<QByteArray>("taken"); // what has the name again; null: nothing
        QTest::addColumn<bool>("cut");
        const QByteArray free;
        addRow("process gone", "gone", free, false);
        addRow("process id taken since", "id taken", free, false);
        addRow("copy still running", "running", free, false);
        addRow("name taken again", "gone",
               QByteArray("-----BEGIN PRIVATE KEY-----\nnewer\n-----END PRIVATE KEY-----\n"),
               false);
        // What the killed copy's run left under the name gives way to the earlier file.
        addRow("name taken by an empty file", "gone", QByteArray(""), false);
        addRow("name taken by a cut key", "gone",
               QByteArray("-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF"), false);
        addRow("name cut to fit", "gone", free, true);
    }
    void leftBehindFilesComeBack() {
        QFETCH(QString, owner);
        QFETCH(QByteArray, taken);
        QFETCH(bool, cut);
        const bool nameTaken = !taken.isNull() && taken.contains("END");
        QProcess ended;
        ended.start("/bin/true", {});
        // Its id while it runs: once it has ended, QProcess answers 0.
        QVERIFY(ended.waitForStarted(10000));
        const qint64 pid = owner == "gone" ? ended.processId() : QCoreApplication::applicationPid();
        QVERIFY(ended.waitForFinished(10000) && pid > 0);
        TempFolder work;
        const QString output = work.file("out.key");
        const QString kept =
            work.file(QStringLiteral(".certwright-old-%1-0123456789abcdef%2")
                          .arg(pid)
                          .arg(cut ? QStringLiteral("~out.k") : QStringLiteral("-out.key")));
        writeFileContent(kept, "old key");
        if (!taken.isNull())
            writeFileContent(output, taken);
        const HeldLock lock(kept, owner == "running");
        QCOMPARE(lock.locked, owner == "running");
        const QString notice = putBackLeftBehindFiles(work.path());
        const bool back = owner != "running" && !nameTaken && !cut;
        QCOMPARE(fileContent(output), back ? "old key" : nameTaken ? taken : "");
        QCOMPARE(QFileInfo::exists(kept), !back);
        QCOMPARE(notice.isEmpty(), back || owner == "running");
        QVERIFY2(notice.isEmpty() || notice.contains("\"" + kept + "\""), qPrintable(notice));
    }

  private:
    SigningAuthority authority;
    TempFolder inputs;

    // Opens the wizard and walks it to the page whose Next runs the tool, filled in.
    std::unique_ptr<QDialog> openOnRunPage(Route route, const QString& input,
                                           const QString& certificate, const QString& folder) {
        if (route == Route::Request || route == Route::SelfSigned) {
            std::unique_ptr<TCertificateWizard> wizard;
            if (route == Route::Request)
                wizard = std::make_unique<TfrmGenerateCSR>(nullptr);
            else
                wizard = std::make_unique<TfrmSelfSign>(nullptr);
            wizard->show();
            TypedSubject subject;
            subject.keySize = "512";
            subject.email = input;
            fillPages(*wizard, subject, folder);
            return wizard;
        }
        if (route == Route::IIS) {
            auto wizard = std::make_unique<TfrmPrepareIIS>(nullptr);
            wizard->show();
            wizard->btnNext->click();
            fillKeyPage(*wizard, inputs.file(input), folder, "Shop");
            wizard->memPasteCert->setPlainText(pemText(inputs.file(certificate)));
            return wizard;
        }
        auto wizard = std::make_unique<Indy>(nullptr);
        wizard->show();
        wizard->btnNext->click();
        if (route == Route::IndyFromPfx) {
            wizard->rbGenIIS->click();
            wizard->btnNext->click();
            wizard->rbPFXyes->click();
            wizard->btnNext->click();
            wizard->edtPFXFile->setText(inputs.file(input));
            wizard->edtPFXExport->setText(folder);
        } else {
            wizard->btnNext->click();
            fillKeyPage(*wizard, inputs.file(input), folder, "Indy Server");
            wizard->memPasteCert->setPlainText(pemText(inputs.file(certificate)));
        }
        return wizard;
    }
};

QTEST_MAIN(TestFailedRuns)
#include "tst_failedruns.moc"
