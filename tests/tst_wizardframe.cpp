#include "TestSupport.h"
#include "uCertwrightCommon.h"
#include "uExternalApp.h"
#include "uExtractRootForm.h"
#include "uGenerateCSRForm.h"
#include "uTerminationSignals.h"
#include "uToolSteps.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTextEdit>
#include <QtTest>

#include <csignal>

namespace {

// Opens the CSR wizard on its organisation page, where the export folder field is.
struct WizardOnExportPage {
    TfrmGenerateCSR wizard{nullptr};
    WizardOnExportPage() {
        wizard.show();
        wizard.btnNext->click();
        wizard.edtEmail->setText("admin@example.org");
        wizard.btnNext->click();
        wizard.edtState->setText("State");
        wizard.edtCity->setText("City");
        wizard.btnNext->click();
    }
};

// A two-page wizard whose first page runs the tool once to make `output`, as a step does.
class OneRunWizard : public TWizardFrame {
  public:
    static inline const QString kFailure = QStringLiteral("The key could not be made.");
    enum Page { kWorkPage, kDonePage };

    explicit OneRunWizard(const QString& output, OutputKind kind = OutputKind::Key)
        : TWizardFrame(nullptr, WizardLook{.caption = QStringLiteral("One run")}) {
        addPage(kWorkPage, "tsWork",
                {.next =
                     [output, kind] {
                         ToolSteps::ToolRunPlan run;
                         run.arguments = {"genrsa", "-out", output, "512"};
                         run.output = output;
                         run.kind = kind;
                         ToolSteps::runJudged(run, kFailure, desktopToolContext());
                         return int(kDonePage);
                     },
                 .previous = kCloseWizard});
        addPage(kDonePage, "tsDone",
                {.next = [] { return kCloseWizard; }, .previous = kWorkPage, .finished = true});
    }
};

// Puts a script in place of the tool; it finds the output's path as "$out".
void installFakeTool(const TempProgramFolder& program, const QByteArray& body) {
    writeProgram(program.file("openssl"), "#!/bin/sh\nout=\"$2\"\n" + body + "\n");
}

const QByteArray kKeyBlock = "-----BEGIN PRIVATE KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASC\n"
                             "-----END PRIVATE KEY-----\n";

} // namespace

Q_DECLARE_METATYPE(OutputKind)

// The frame that every wizard shares, driven through the certificate request wizard:
// window, keys, close box and the folder chooser.
class TestWizardFrame : public QObject {
    Q_OBJECT
  private slots:
    // Pages without tabs, in a window that opens at its own size and may only be made larger,
    // with the instruction box taking the room. Its buttons are checked with every window's.
    void windowOfPagesWithoutTabsOnlyGrows() {
        TfrmGenerateCSR wizard(nullptr);
        wizard.show();
        QCOMPARE(wizard.pcWizard->count(), 5);
        TfrmExtractRoot guide(nullptr);
        guide.show();
        const QSize opening = guide.size(), box = guide.memInstructions->size(), more(200, 300);
        QCOMPARE(opening, wizard.size());
        guide.resize(opening + more);
        QCOMPARE(guide.memInstructions->size(), box + more);
        guide.resize(opening - more);
        QCOMPARE(guide.size(), opening);
    }

    void enterGoesOnEscapeGoesBack() {
        TfrmGenerateCSR wizard(nullptr);
        wizard.show();
        QTest::keyClick(&wizard, Qt::Key_Return);
        QCOMPARE(wizard.currentPage(), int(TCertificateWizard::tsBitsize));
        QCOMPARE(wizard.btnPrevious->text(), QString("< Previous"));
        wizard.edtEmail->setText("a");
        QTest::keyClick(wizard.edtEmail, Qt::Key_Return);
        QCOMPARE(wizard.currentPage(), int(TCertificateWizard::tsLocaleInfo));
        QTest::keyClick(&wizard, Qt::Key_Escape);
        QCOMPARE(wizard.currentPage(), int(TCertificateWizard::tsBitsize));
        QTest::keyClick(&wizard, Qt::Key_Escape);
        QCOMPARE(wizard.currentPage(), int(TCertificateWizard::tsStart));
        QCOMPARE(wizard.btnPrevious->text(), QString("Cancel"));
        QVERIFY(wizard.isVisible());
        QTest::keyClick(&wizard, Qt::Key_Escape);
        QVERIFY(!wizard.isVisible());
        QCOMPARE(wizard.result(), int(QDialog::Accepted));
    }

    void closeBoxClosesWithCancelOnAnyPage() {
        for (int page = TCertificateWizard::tsStart; page <= TCertificateWizard::tsLocaleInfo;
             ++page) {
            TfrmGenerateCSR wizard(nullptr);
            wizard.show();
            wizard.edtEmail->setText("a");
            for (int i = 0; i < page; ++i)
                wizard.btnNext->click();
            QCOMPARE(wizard.currentPage(), page);
            wizard.close();
            QVERIFY(!wizard.isVisible());
            QCOMPARE(wizard.result(), int(QDialog::Rejected));
        }
    }

    void toolRunIsJudgedByItsOutputFile() {
        TempFolder out;
        const QString key = out.file("site.key");
        {
            TempProgramFolder program;
            OneRunWizard wizard(key);
            wizard.show();
            wizard.btnNext->click();
            QCOMPARE(wizard.currentPage(), int(OneRunWizard::kDonePage));
            QCOMPARE(wizard.btnNext->text(), QString("Finish"));
            QVERIFY(runOpenSSL({"rsa", "-in", key, "-noout", "-check"}).contains("RSA key ok"));
        }
        // A tool that leaves an empty output: the run failed, and the empty file goes.
        TempProgramFolder program(false);
        writeProgram(program.file("openssl"), "#!/bin/sh\n: > \"$2\"\n");
        OneRunWizard wizard(key);
        wizard.show();
        ModalScript script({pressButton(QMessageBox::Ok)});
        wizard.btnNext->click();
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen, QStringList{OneRunWizard::kFailure});
        QVERIFY(!QFileInfo::exists(key));
        QCOMPARE(wizard.currentPage(), int(OneRunWizard::kWorkPage));
        QCOMPARE(wizard.btnPrevious->text(), QString("< Back"));
        QCOMPARE(wizard.btnNext->text(), QString("Next >"));
    }

    // A run made its output only when the tool ended by itself with status 0 and left a
    // complete output of its kind; otherwise the output goes and the box says why.
    void runWithoutItsOutputFails_data() {
        QTest::addColumn<QByteArray>("tool");
        QTest::addColumn<OutputKind>("kind");
        // Empty when the run succeeds.
        QTest::addColumn<QString>("explanation");
        QTest::newRow("key after bag attributes")
            << "printf 'Bag Attributes\\n    localKeyID: 01 \\n%s' \"" + kKeyBlock + "\" > \"$out\""
            << OutputKind::Key << QString();
        QTest::newRow("elliptic-curve key in its own format")
            << QByteArray("printf -- '-----BEGIN EC PRIVATE KEY-----\\nMHcCAQEEI\\n"
                          "-----END EC PRIVATE KEY-----\\n' > \"$out\"")
            << OutputKind::Key << QString();
        QTest::newRow("non-zero status with a whole key")
            << "printf '%s' \"" + kKeyBlock + "\" > \"$out\"; exit 1" << OutputKind::Key
            << "The tool ended with status 1.";
        QTest::newRow("stopped at the time limit with a whole key")
            << "printf '%s' \"" + kKeyBlock + "\" > \"$out\"; exec sleep 30" << OutputKind::Key
            << "The tool was stopped after 120 seconds.";
        QTest::newRow("ended by a signal with a whole key")
            << "printf '%s' \"" + kKeyBlock + "\" > \"$out\"; kill -KILL $$" << OutputKind::Key
            << "The tool was ended by a signal (Killed).";
        QTest::newRow("key without its END line")
            << QByteArray(
                   "printf -- '-----BEGIN PRIVATE KEY-----\\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASC\\n'"
                   " > \"$out\"")
            << OutputKind::Key << "The tool's output is not a complete private key.";
        QTest::newRow("certificate where a key belongs")
            << QByteArray("printf -- '-----BEGIN CERTIFICATE-----\\nMIIB\\n"
                          "-----END CERTIFICATE-----\\n' > \"$out\"")
            << OutputKind::Key << "The tool's output is not a complete private key.";
        QTest::newRow("request without its body")
            << QByteArray("printf -- '-----BEGIN CERTIFICATE REQUEST-----\\n"
                          "-----END CERTIFICATE REQUEST-----\\n' > \"$out\"")
            << OutputKind::Request << "The tool's output is not a complete certificate request.";
        QTest::newRow("certificate cut short")
            << QByteArray(
                   "printf -- '-----BEGIN CERTIFICATE-----\\nMIIB\\n-----END CERT' > \"$out\"")
            << OutputKind::Certificate << "The tool's output is not a complete certificate.";
        QTest::newRow("bundle of short length")
            << QByteArray("printf '\\060\\003\\002\\001\\000' > \"$out\"") << OutputKind::Bundle
            << QString();
        QTest::newRow("bundle of long length")
            << QByteArray("{ printf '\\060\\201\\200'; head -c 128 /dev/zero; } > \"$out\"")
            << OutputKind::Bundle << QString();
        QTest::newRow("bundle cut short")
            << QByteArray("{ printf '\\060\\202\\001\\000'; head -c 100 /dev/zero; } > \"$out\"")
            << OutputKind::Bundle << "The tool's output is not a complete PKCS#12 file.";
        QTest::newRow("bundle with bytes after it")
            << QByteArray("printf '\\060\\003\\002\\001\\000\\000' > \"$out\"")
            << OutputKind::Bundle << "The tool's output is not a complete PKCS#12 file.";
        QTest::newRow("bundle of indefinite length")
            << QByteArray("printf '\\060\\200\\002\\001\\000\\000\\000' > \"$out\"")
            << OutputKind::Bundle << "The tool's output is not a complete PKCS#12 file.";
        QTest::newRow("text where a bundle belongs")
            << QByteArray("echo 'Bag Attributes' > \"$out\"") << OutputKind::Bundle
            << "The tool's output is not a complete PKCS#12 file.";
        QTest::newRow("FIFO where a key belongs")
            << QByteArray("mkfifo \"$out\"") << OutputKind::Key
            << "The tool's output is not a complete private key.";
        QTest::newRow("link where a key belongs")
            << "printf '%s' \"" + kKeyBlock + "\" > \"$out.real\"; ln -s \"$out.real\" \"$out\""
            << OutputKind::Key << "The tool's output is not a complete private key.";
    }
    void runWithoutItsOutputFails() {
        QFETCH(QByteArray, tool);
        QFETCH(OutputKind, kind);
        QFETCH(QString, explanation);
        TempFolder out;
        const QString output = out.file("site.out");
        TempProgramFolder program(false);
        installFakeTool(program, tool);
        // Far longer than any of these tools takes, unless it hangs.
        TExternalApp::setDefaultTimeLimitForTesting(1000);
        const auto restoreLimit = qScopeGuard(
            [] { TExternalApp::setDefaultTimeLimitForTesting(TExternalApp::kTimeLimitMs); });
        OneRunWizard wizard(output, kind);
        wizard.show();
        if (explanation.isEmpty()) {
            wizard.btnNext->click();
            QCOMPARE(wizard.currentPage(), int(OneRunWizard::kDonePage));
            QVERIFY(QFileInfo(output).size() > 0);
            return;
        }
        MessageBoxTexts texts;
        ModalScript script({noteTextsAndPressOk(&texts)});
        wizard.btnNext->click();
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen, QStringList{OneRunWizard::kFailure});
        QCOMPARE(texts.informative, explanation);
        QVERIFY(!QFileInfo::exists(output) && !QFileInfo(output).isSymLink());
        QCOMPARE(wizard.currentPage(), int(OneRunWizard::kWorkPage));
    }

    // A termination signal while a hung tool runs ends the run within the grace time; the step
    // ends without a box, as the program is closing, and the tool's partial output goes.
    void terminationEndsAHungRunSilently() {
        TempFolder out;
        const QString output = out.file("site.key");
        TempProgramFolder program(false);
        installFakeTool(program, "echo '-----BEGIN PRIVATE KEY-----' > \"$out\"\n"
                                 "echo \"$$\" > \"$out.pid\"\nexec sleep 60");
        TerminationSignals termination;
        // As the program does, the runs in progress end on the termination.
        connect(&termination, &TerminationSignals::terminationRequested,
                &TExternalApp::EndRunsInProgress);
        OneRunWizard wizard(output);
        wizard.show();
        ModalScript script({pressButton(QMessageBox::Ok)});
        QTimer::singleShot(500, [] { ::raise(SIGTERM); });
        QElapsedTimer timer;
        timer.start();
        wizard.btnNext->click();
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(termination.arrived());
        QCOMPARE(script.remaining(), 1);
        QCOMPARE(wizard.currentPage(), int(OneRunWizard::kWorkPage));
        QVERIFY(!QFileInfo::exists(output));
        const pid_t tool = fileContent(out.file("site.key.pid")).trimmed().toInt();
        QVERIFY(tool > 0);
        QCOMPARE(::kill(tool, 0), -1);
    }

    void emptyFolderFieldStartsInTheDefaultAndCancelKeepsIt() {
        WizardOnExportPage on;
        on.wizard.edtExportPath->clear();
        QString start;
        ModalScript script({cancelFolderDialog(&start)});
        on.wizard.btnExportPath->click();
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(start, withTrailingSeparator(QDir::currentPath()));
        QCOMPARE(on.wizard.edtExportPath->text(), QString());
    }

    void chosenFolderGetsExactlyOneSeparator() {
        TempFolder folder;
        QDir(folder.path()).mkdir("existing");
        WizardOnExportPage on;
        on.wizard.edtExportPath->setText(folder.path());
        QString start;
        ModalScript script({chooseFolder(folder.path() + "existing", &start)});
        on.wizard.btnExportPath->click();
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(start, folder.path());
        QCOMPARE(on.wizard.edtExportPath->text(), folder.path() + "existing/");

        ModalScript again({chooseFolder(folder.path() + "existing/")});
        on.wizard.btnExportPath->click();
        QCOMPARE(again.remaining(), 0);
        QCOMPARE(on.wizard.edtExportPath->text(), folder.path() + "existing/");
    }

    void newFolderIsCreatedWithItsParentsAfterYes() {
        TempFolder folder;
        const QString fresh = folder.path() + "a/b/c";
        WizardOnExportPage on;
        on.wizard.edtExportPath->setText(folder.path());
        ModalScript script({chooseFolder(fresh), pressButton(QMessageBox::Yes)});
        on.wizard.btnExportPath->click();
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen.at(1), QString("The specified directory does not exist. Create it?"));
        QVERIFY(QFileInfo(fresh).isDir());
        QCOMPARE(on.wizard.edtExportPath->text(), fresh + "/");
    }

    // A new folder typed key by key is confirmed with the mouse: the button stays usable while
    // the dialog lists the folder it shows, and the creation question follows.
    void newFolderIsConfirmedByClickingTheButton() {
        TempFolder folder;
        QDir(folder.path()).mkdir("existing");
        const QString fresh = folder.path() + "typed/new";
        WizardOnExportPage on;
        on.wizard.edtExportPath->setText(folder.path());
        ModalScript script({onWindow<QFileDialog>([&](QFileDialog* dialog) {
                                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                                QTest::keyClicks(name, fresh);
                                QPushButton* confirm = fileDialogConfirmButton(dialog);
                                QVERIFY(confirm->isEnabled());
                                QTest::qWait(300);
                                QVERIFY(confirm->isEnabled());
                                QTest::mouseClick(confirm, Qt::LeftButton);
                            }),
                            pressButton(QMessageBox::Yes)});
        on.wizard.btnExportPath->click();
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen.at(1), QString("The specified directory does not exist. Create it?"));
        QVERIFY(QFileInfo(fresh).isDir());
        QCOMPARE(on.wizard.edtExportPath->text(), fresh + "/");
    }

    void folderThatCannotBeCreatedIsReported() {
        TempFolder folder;
        writeFileContent(folder.file("plain.txt"), "not a folder");
        const QString impossible = folder.file("plain.txt/inner");
        WizardOnExportPage on;
        on.wizard.edtExportPath->setText(folder.path());
        ModalScript script({chooseFolder(impossible), pressButton(QMessageBox::Yes),
                            pressButton(QMessageBox::Ok)});
        on.wizard.btnExportPath->click();
        QCOMPARE(script.remaining(), 0);
        QCOMPARE(script.seen.last(), "Cannot create the folder \"" + impossible + "\"");
        QCOMPARE(on.wizard.edtExportPath->text(), folder.path());
        QCOMPARE(fileContent(folder.file("plain.txt")), QByteArray("not a folder"));
    }

    void noToCreationKeepsTheChooserOpen() {
        TempFolder folder;
        const QString fresh = folder.path() + "never";
        WizardOnExportPage on;
        const QString before = on.wizard.edtExportPath->text();
        // The chooser is still open after "No".
        QString start;
        ModalScript script(
            {chooseFolder(fresh), pressButton(QMessageBox::No), cancelFolderDialog(&start)});
        on.wizard.btnExportPath->click();
        QCOMPARE(script.remaining(), 0);
        QVERIFY(!QFileInfo::exists(fresh));
        QCOMPARE(on.wizard.edtExportPath->text(), before);
    }
};

QTEST_MAIN(TestWizardFrame)
#include "tst_wizardframe.moc"
