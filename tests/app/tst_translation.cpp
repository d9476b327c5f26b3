/*
 * Checks the Chinese translation from two sides: a scanner that pulls user-facing string literals
 * out of the source tree and looks each one up in the language table, and a walk of the real
 * windows and their Qt dialogs that collects every visible text and rejects any that is
 * Latin-only. The scanner chain runs withoutComments, then bracket matching and argument
 * splitting, then leadingMessage to rebuild the text as the table keys it. Window checks arm
 * onNextModal before the click that opens a modal dialog, because that click blocks until the
 * dialog closes. initTestCase sets the locale, working directory and temporary folders every later
 * test relies on, and cleanupTestCase restores them.
 */
#include "SampleBackup.h"
#include "app/Application.h"
#include "app/DmGlobal.h"
#include "app/FormMain.h"
#include "app/FormProgress.h"
#include "app/Language.h"
#include "chat/ChatFixture.h"
#include "chat/ChatSchemes.h"
#include "chat/FormChat.h"
#include "chat/FormChatList.h"
#include "media/FormImage.h"
#include "media/FormPhoto.h"
#include "media/FormRecording.h"
#include "media/FormVideo.h"
#include "tables/FormSQL.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTabBar>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>

// Under a Chinese locale every text a user sees is Chinese: the program's own (from
// Lang/zh.txt, found the way the program finds it) and Qt's (its dialogs, from Qt's
// translations). The windows are made and walked for their texts; the messages, made at run
// time, are found in the sources: every text handed to a message box or thrown as an error
// has an entry, and the entry is Chinese with the same placeholders.
class TestTranslation final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyMessageOfTheSourcesHasAnEntry();
    void entriesAreChinese();
    void mainWindowAndItsDialogs();
    void chatWindows();
    void mediaWindows();
    void tableWindow();
    void messageBox();
    void messageMadeAtRunTime_data();
    void messageMadeAtRunTime();

private:
    // One collected text, with where naming the object's class, object name and kind of text, so a
    // failure points at the widget that showed it.
    struct Text
    {
        QString where;
        QString text;
    };
    // The texts w shows: its title, buttons, labels, tabs, headers of its tree views,
    // tooltips, actions. Item views' rows and combo boxes hold data and are left out, but for
    // the named combo boxes (a file dialog's filters).
    static QList<Text> textsOf(QWidget* w, const QStringList& comboBoxes = {});
    // Fails on every text of w that has Latin letters and no Chinese.
    void expectChinese(QWidget* w, const QStringList& comboBoxes = {});
    // Runs step on the next modal window of type W (checked every 20 ms until timeoutMs).
    template <class W> void onNextModal(std::function<void(W*)> step, int timeoutMs = 20000);

    // Backs XDG_DATA_HOME, TMPDIR and the sample files the tests write; it is removed with the
    // test object.
    QTemporaryDir m_dir;
    // The working directory before initTestCase moved into the source folder, put back in
    // cleanupTestCase.
    QString m_savedCwd;
    // Loaded from Lang/zh.txt and used only for the lookups of the source-message scan; the
    // windows get their texts from the language the program itself loads.
    TLanguageTable m_table;
    // Counts every text collected by expectChinese, duplicates included, and is reported once at
    // the end.
    int m_checked = 0;
};

namespace {

bool isChinese(QChar c)
{
    // The ranges are CJK ideographs (Extension A through the unified block), CJK symbols and
    // punctuation, and halfwidth and fullwidth forms, so a text made only of Chinese punctuation
    // such as a fullwidth colon still counts as Chinese.
    const char16_t u = c.unicode();
    return (u >= 0x3400 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) ||
           (u >= 0xFF00 && u <= 0xFFEF);
}

bool hasChinese(const QString& text)
{
    return std::any_of(text.begin(), text.end(), isChinese);
}

bool hasLatinLetters(QString text)
{
    // Placeholders and file patterns are no words.
    static const QRegularExpression noise(QStringLiteral("%\\d|\\*\\.\\w+"));
    // For example "%1 (*.csv)" leaves " ()" and counts as having no Latin letters, so it is
    // neither flagged as English nor collected as a message.
    text.remove(noise);
    return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]")));
}

QString plainText(QString text)
{
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    // Rich-text tags are dropped first, then mnemonic markers: "&&" is parked as \x01 so that
    // "&Save && Exit" becomes "Save & Exit" rather than losing both ampersands.
    text.remove(tags);
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text.trimmed();
}

QStringList placeholders(const QString& text)
{
    QStringList found;
    // The list is sorted so order does not matter but count does: "%2 of %1" equals "%1 of %2",
    // while "%1 %1" differs from "%1".
    static const QRegularExpression re(QStringLiteral("%[1-9]"));
    for (auto it = re.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    return found;
}

// --- The sources' messages -----------------------------------------------------------------

// The text with its comments blanked out; string and character literals stay.
QString withoutComments(const QString& src)
{
    QString out = src;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const QChar c = out[i];
        if (c == u'"' || c == u'\'') {
            for (++i; i < out.size() && out[i] != c; ++i)
                if (out[i] == u'\\')
                    ++i;
        } else if (c == u'/' && i + 1 < out.size() && out[i + 1] == u'/') {
            // Comment characters become spaces and the newline is kept, so offsets and line counts
            // in the result match the original file, which sourceMessages needs for its line
            // numbers.
            while (i < out.size() && out[i] != u'\n')
                out[i++] = u' ';
        } else if (c == u'/' && i + 1 < out.size() && out[i + 1] == u'*') {
            // Newlines inside a block comment are kept for the same reason; an unterminated block
            // is blanked up to its last character.
            while (i + 1 < out.size() && !(out[i] == u'*' && out[i + 1] == u'/'))
                out[i] = out[i] == u'\n' ? u'\n' : u' ', ++i;
            if (i + 1 < out.size())
                out[i] = out[i + 1] = u' ';
        }
    }
    return out;
}

// From an opening bracket at open, the index of its closing one (-1 when there is none).
qsizetype closingOf(const QString& s, qsizetype open)
{
    // Only "(" gives ")"; any other opener is matched against "}".
    const QChar o = s[open], c = o == u'(' ? u')' : u'}';
    // Depth starts at zero and the opener itself raises it to one, so for f(a(b), ")") called at
    // the first "(" the result is the last ")", with the quoted ")" skipped.
    int depth = 0;
    for (qsizetype i = open; i < s.size(); ++i) {
        if (s[i] == u'"' || s[i] == u'\'') {
            const QChar q = s[i];
            for (++i; i < s.size() && s[i] != q; ++i)
                if (s[i] == u'\\')
                    ++i;
        } else if (s[i] == o) {
            ++depth;
        } else if (s[i] == c && --depth == 0) {
            return i;
        }
    }
    return -1;
}

// The arguments of a call, split at its top-level commas.
QStringList argumentsOf(const QString& args)
{
    QStringList parts;
    int depth = 0;
    qsizetype start = 0;
    // Commas inside any bracket or string are kept: the text "a, b", g(1, 2) splits into the
    // literal and " g(1, 2)", and an empty text gives one empty part.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QChar c = args[i];
        if (c == u'"' || c == u'\'') {
            for (++i; i < args.size() && args[i] != c; ++i)
                if (args[i] == u'\\')
                    ++i;
        } else if (c == u'(' || c == u'{' || c == u'[') {
            ++depth;
        } else if (c == u')' || c == u'}' || c == u']') {
            --depth;
        } else if (c == u',' && depth == 0) {
            parts << args.mid(start, i - start);
            start = i + 1;
        }
    }
    parts << args.mid(start);
    return parts;
}

QString unescape(const QString& literal)
{
    QString text;
    for (qsizetype i = 0; i < literal.size(); ++i) {
        // A plain character, or a backslash that ends the text, is copied as it is.
        if (literal[i] != u'\\' || i + 1 >= literal.size()) {
            text += literal[i];
            continue;
        }
        const QChar e = literal[++i];
        text += e == u'n' ? QChar(u'\n') : e == u't' ? QChar(u'\t') : e == u'r' ? QChar(u'\r') : e;
    }
    return text;
}

// The message an expression starts with: a string literal (or several side by side), bare or
// in QStringLiteral and the like. A message continued with "+" ends in a placeholder, as
// its table entry does. Null when the expression does not start with a literal.
QString leadingMessage(const QString& expression)
{
    // An optional wrapper call, then one or more adjacent literals (each maybe prefixed u8, u or
    // L), an optional closing parenthesis and an optional "+"; group 1 holds the literals and
    // group 2 the plus.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(?:(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromUtf8|QString)\s*\(\s*)?)"
        R"(((?:(?:u8|u|L)?"(?:[^"\\]|\\.)*"\s*)+)\)?\s*(\+)?)"));
    const QRegularExpressionMatch m = re.match(expression);
    // Returns a null string here, which add in sourceMessages skips; a matched empty literal gives
    // an empty but non-null string instead.
    if (!m.hasMatch())
        return {};
    QString text;
    // Captures each literal's contents without its quotes, so prefixes are dropped and adjacent
    // literals are joined.
    static const QRegularExpression piece(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    for (auto it = piece.globalMatch(m.captured(1)); it.hasNext();)
        text += unescape(it.next().captured(1));
    if (!m.captured(2).isEmpty())
        text += QStringLiteral("%1");
    return text;
}

// One found message with where as the path relative to the scanned folder plus ":" and the line
// number.
struct SourceMessage
{
    QString text;
    QString where;
};

// Every text of the sources that reaches a user: the translated texts (tr), the messages of
// message boxes and of failures (ShowMessage, showFailure, failure, showMessage, Error,
// translate and translateMessage), and what the describe... functions return.
QList<SourceMessage> sourceMessages(const QString& folder)
{
    // The name must be a whole word directly followed by "(", so the match ends on that
    // parenthesis.
    static const QRegularExpression call(QStringLiteral(
        R"(\b(tr|Error|ShowMessage|showFailure|failure|showMessage|translate|translateMessage)\s*\()"));
    // Matches only a describe function whose parameter list has no nested parentheses, up to its
    // opening brace.
    static const QRegularExpression describe(
        QStringLiteral(R"(\bQString\s+describe\w*\s*\([^)]*\)\s*\{)"));
    static const QRegularExpression returns(QStringLiteral(R"(\breturn\b([^;]*);)"));
    QList<SourceMessage> found;
    QDirIterator it(folder, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Commented-out calls are blanked before matching, and line numbers still hold because
        // newlines survive.
        const QString src = withoutComments(QString::fromUtf8(file.readAll()));
        const QString name = QDir(folder).relativeFilePath(path);
        // Texts with no Latin letters, such as one made only of a placeholder, are not recorded;
        // the line is one more than the newlines before the match.
        auto add = [&](const QString& text, qsizetype at) {
            if (text.isNull() || !hasLatinLetters(text))
                return;
            found.push_back(
                {text, QStringLiteral("%1:%2").arg(name).arg(src.left(at).count(u'\n') + 1)});
        };
        for (auto m = call.globalMatch(src); m.hasNext();) {
            const QRegularExpressionMatch c = m.next();
            // The match ends on the "(", so its end minus one is the opening bracket closingOf
            // starts from.
            const qsizetype open = c.capturedEnd() - 1;
            const qsizetype close = closingOf(src, open);
            if (close < 0)
                continue;
            const QStringList args = argumentsOf(src.mid(open + 1, close - open - 1));
            // translate takes a context first, so its message is the second argument; every other
            // name has the message first.
            const bool contextFirst = c.captured(1) == QLatin1String("translate");
            // A call with too few arguments contributes nothing.
            if (args.size() > (contextFirst ? 1 : 0))
                add(leadingMessage(args.at(contextFirst ? 1 : 0)), c.capturedStart());
        }
        for (auto m = describe.globalMatch(src); m.hasNext();) {
            const QRegularExpressionMatch d = m.next();
            // When no closing brace is found, close is -1 and mid's negative length takes the rest
            // of the text as the body.
            const qsizetype close = closingOf(src, d.capturedEnd() - 1);
            const QString body = src.mid(d.capturedEnd(), close - d.capturedEnd());
            for (auto r = returns.globalMatch(body); r.hasNext();) {
                const QRegularExpressionMatch ret = r.next();
                // The return's offset in the body is added to the body's start so the line number
                // refers to the whole file.
                add(leadingMessage(ret.captured(1)), d.capturedEnd() + ret.capturedStart());
            }
        }
    }
    return found;
}

} // namespace

template <class W> void TestTranslation::onNextModal(std::function<void(W*)> step, int timeoutMs)
{
    // Polls instead of waiting because the code that opens the modal window runs after this is
    // armed and blocks in the window's own event loop until it closes.
    auto* timer = new QTimer(this);
    // Shared so each copy of the lambda sees the same deadline.
    auto deadline = std::make_shared<QDeadlineTimer>(timeoutMs);
    connect(timer, &QTimer::timeout, this, [timer, step, deadline] {
        auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
        // Not there yet: once the deadline passes the timer is dropped silently, and the caller's
        // own flag, checked after the triggering call, reports the failure.
        if (!w || !w->isVisible()) {
            if (deadline->hasExpired())
                timer->deleteLater();
            return;
        }
        // Dropped as soon as the window is found, so step is scheduled for only one window.
        timer->deleteLater();
        // Outside the timer's slot: the step may close the window, which ends its event loop.
        QTimer::singleShot(0, w, [step, w] { step(w); });
    });
    timer->start(20);
}

QList<TestTranslation::Text> TestTranslation::textsOf(QWidget* w, const QStringList& comboBoxes)
{
    QList<Text> texts;
    auto add = [&](const QObject* o, const char* what, const QString& text) {
        const QString plain = plainText(text);
        // Empty texts, after tags and mnemonics are removed, are left out so they neither fail nor
        // count.
        if (!plain.isEmpty())
            texts.push_back({QStringLiteral("%1 %2 (%3)")
                                 .arg(QLatin1String(o->metaObject()->className()), o->objectName(),
                                      QLatin1String(what)),
                             plain});
    };
    add(w, "title", w->windowTitle());
    QList<QWidget*> widgets = w->findChildren<QWidget*>();
    // The window itself is added so its own tooltip and actions are checked along with its
    // children.
    widgets.prepend(w);
    for (QWidget* c : widgets) {
        add(c, "tooltip", c->toolTip());
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            add(b, "text", b->text());
        if (auto* l = qobject_cast<QLabel*>(c))
            add(l, "text", l->text());
        if (auto* g = qobject_cast<QGroupBox*>(c))
            add(g, "title", g->title());
        if (auto* e = qobject_cast<QLineEdit*>(c))
            add(e, "placeholder", e->placeholderText());
        if (auto* m = qobject_cast<QMenu*>(c))
            add(m, "title", m->title());
        if (auto* t = qobject_cast<QTabBar*>(c)) {
            for (int i = 0; i < t->count(); ++i) {
                add(t, "tab", t->tabText(i));
                add(t, "tab tooltip", t->tabToolTip(i));
            }
        }
        // Headers are read only when they are visible, from the model's horizontal header data.
        if (auto* v = qobject_cast<QTreeView*>(c); v && v->model() && !v->isHeaderHidden()) {
            for (int i = 0; i < v->model()->columnCount(); ++i)
                add(v, "header", v->model()->headerData(i, Qt::Horizontal).toString());
        }
        if (auto* box = qobject_cast<QComboBox*>(c);
            box && comboBoxes.contains(box->objectName())) {
            for (int i = 0; i < box->count(); ++i)
                add(box, "item", box->itemText(i));
        }
        // An action may be found both here and among w's child actions; expectChinese drops the
        // repeated lines.
        for (const QAction* a : c->actions()) {
            add(a, "action", a->text());
            add(a, "action tooltip", a->toolTip());
        }
    }
    for (const QAction* a : w->findChildren<QAction*>()) {
        add(a, "action", a->text());
        add(a, "action tooltip", a->toolTip());
    }
    return texts;
}

void TestTranslation::expectChinese(QWidget* w, const QStringList& comboBoxes)
{
    const QList<Text> texts = textsOf(w, comboBoxes);
    // An empty list fails, so a window from which nothing could be collected cannot pass
    // unchecked.
    QVERIFY2(!texts.isEmpty(), w->metaObject()->className());
    QStringList english;
    for (const Text& t : texts) {
        // Only a text with Latin letters and no Chinese at all is flagged: "CSV 文件 (*.csv)"
        // passes.
        if (hasLatinLetters(t.text) && !hasChinese(t.text))
            english << t.where + QStringLiteral(": ") + t.text;
    }
    english.removeDuplicates();
    m_checked += int(texts.size());
    // Each offender gets its own warning line, and the failure message only gives the count.
    for (const QString& e : english)
        qWarning("English in %s: %s", w->metaObject()->className(), qUtf8Printable(e));
    QVERIFY2(english.isEmpty(), qPrintable(QStringLiteral("%1 shows %2 English texts (above)")
                                               .arg(QLatin1String(w->metaObject()->className()))
                                               .arg(english.size())));
}

void TestTranslation::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
    // TMPDIR is set before its folder exists; the mkpath below creates it before any test writes
    // there.
    qputenv("TMPDIR", m_dir.filePath("tmp").toUtf8());
    QVERIFY(QDir().mkpath(m_dir.filePath("tmp")));
    m_table = TLanguageTable::load(QStringLiteral(FERROWICK_SOURCE_DIR "/Lang/zh.txt"));

    // As the program starts for a Chinese user, in the folder of the sources.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    m_savedCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QStringLiteral(FERROWICK_SOURCE_DIR)));
    // Runs after the locale and working directory are set, since the program picks its language
    // file from them.
    LoadUserLanguage();
    // Qt's own texts need Qt's translations of this locale.
    QVERIFY2(QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) +
                               QStringLiteral("/qtbase_zh_CN.qm")),
             "Qt's Chinese translations are not installed (qt6-translations-l10n)");
    // One lookup answered by Qt's catalogue and one by the program's table: both sources of
    // translation are in place before any window is built.
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
    QCOMPARE(QCoreApplication::translate("TFormMain", "Next"), QStringLiteral("下一步"));
}

void TestTranslation::cleanupTestCase()
{
    // Undone in the reverse order of initTestCase.
    removeLanguageTable();
    QLocale::setDefault(QLocale::c());
    QDir::setCurrent(m_savedCwd);
    qInfo("%d texts of windows checked", m_checked);
}

void TestTranslation::everyMessageOfTheSourcesHasAnEntry()
{
    const QList<SourceMessage> messages =
        sourceMessages(QStringLiteral(FERROWICK_SOURCE_DIR "/src"));
    // The scan finds what it looks for: texts of each kind are known to be there.
    QStringList texts;
    for (const SourceMessage& m : messages)
        texts << m.text;
    for (const char* known : {"Next", "Export Video sucessfully", "cannot open database %1: %2",
                              "%1 is not a SQLite database", "Failed to open the file:%1",
                              "Invalid XML payload: %1 (at offset %2)", "Position:%1/Duration:%2"})
        QVERIFY2(texts.contains(QLatin1String(known)), known);

    QStringList missing;
    for (const SourceMessage& m : messages) {
        // A null lookup means no entry; an entry whose sorted placeholders differ from the
        // source's is reported too.
        const QString translation = m_table.lookup(m.text);
        if (translation.isNull())
            missing << QStringLiteral("%1: %2").arg(m.where, m.text);
        else if (placeholders(translation) != placeholders(m.text))
            missing << QStringLiteral("%1: %2 (placeholders differ in %3)")
                           .arg(m.where, m.text, translation);
    }
    // The same text at the same line can be found by both the call scan and the describe scan.
    missing.removeDuplicates();
    // One line each: a message's length is limited.
    for (const QString& m : missing)
        qWarning("no Chinese entry: %s", qUtf8Printable(m));
    QVERIFY2(
        missing.isEmpty(),
        qPrintable(QStringLiteral("%1 texts have no Chinese entry (above)").arg(missing.size())));
}

void TestTranslation::entriesAreChinese()
{
    QFile file(QStringLiteral(FERROWICK_SOURCE_DIR "/Lang/zh.txt"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList wrong;
    int entries = 0;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // Lines without "=" carry no entry and are skipped; the split is at the first "=", so a
        // translation may contain one but a source text may not.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue;
        ++entries;
        const QString source = line.left(equals), translation = line.mid(equals + 1).trimmed();
        // The source side is compared untrimmed and the translation trimmed; each translation
        // needs at least one Chinese character.
        if (!hasChinese(translation) || placeholders(source) != placeholders(translation))
            wrong << line;
    }
    // An empty count would mean nothing was read, which would otherwise let the test pass.
    QVERIFY(entries > 0);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
}

void TestTranslation::mainWindowAndItsDialogs()
{
    TdmGlobal dm;
    TFormMain form(dm);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.windowTitle(), QStringLiteral("铁芯备份查看器 1.0"));
    expectChinese(&form);

    // Browse and Export open Qt's own file dialogs with the program's titles.
    bool browsed = false, exported = false;
    // Armed before the click, because Browse does not return until the dialog is closed.
    onNextModal<QFileDialog>([&](QFileDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("指定备份信息文件"));
        // fileTypeCombo is named so the dialog's filter texts are checked as well.
        expectChinese(dialog, {QStringLiteral("fileTypeCombo")});
        browsed = true;
        dialog->reject();
    });
    form.btnBrowse->click();
    QVERIFY(browsed);

    // With nothing checked, Export says so in a box of its own.
    bool nothing = false;
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        QCOMPARE(box->text(), QStringLiteral("没有可导出的内容：请先在树中选中要导出的文件。"));
        nothing = true;
        box->accept();
    });
    form.actExport->trigger();
    QVERIFY(nothing);

    // One file is enough for the tree to have a row that can be checked, which Export requires.
    SampleBackup backup;
    backup.addFile(QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"), "sms");
    const QString folder = m_dir.filePath(QStringLiteral("export-backup"));
    backup.write(folder);
    // With chooseBackupFile set to the written backup's Info.plist, Browse is clicked again
    // without a dialog handler armed.
    form.chooseBackupFile = [folder] { return QDir(folder).filePath(QStringLiteral("Info.plist")); };
    form.btnBrowse->click();
    form.actNext->trigger();
    QAbstractItemModel* tree = form.tvTree->model();
    QVERIFY(tree->rowCount() > 0);
    // Checking the first row gives Export something to do, so it asks for a destination instead of
    // showing the box above.
    tree->setData(tree->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    onNextModal<QFileDialog>([&](QFileDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("导出到"));
        expectChinese(dialog);
        exported = true;
        dialog->reject();
    });
    form.actExport->trigger();
    QVERIFY(exported);

    // Made with the main window as parent and shown without work, only for its texts.
    TFormProgress progress(&form);
    progress.show();
    expectChinese(&progress);
}

void TestTranslation::chatWindows()
{
    wechat::Database db;
    // One friend with one message: enough for the chat window to fill its lists.
    db.friends = {{QStringLiteral("wxid_alice"), QStringLiteral("Alice"), {}, 3}};
    db.chats[QStringLiteral("wxid_alice")] = {{1462104000, QStringLiteral("Hi"), 1, 0, 1}};
    ChatFixture fx(accountBackup(db));
    TFormChat chat(fx.dbPath, fx.recordDict, fx.backupPath, fx.root);
    chat.InitFriends();
    chat.show();
    expectChinese(&chat);

    // Two names so the chooser's combo box has entries.
    TFormChatList chooser({QStringLiteral("Alice"), QStringLiteral("Bob")});
    chooser.show();
    expectChinese(&chooser);
}

void TestTranslation::mediaWindows()
{
    const QString photo = m_dir.filePath("IMG_0001.JPG");
    // A real 8 by 8 JPEG, so the photo list has an image file to show.
    QVERIFY(QImage(8, 8, QImage::Format_RGB32).save(photo, "JPG"));
    std::vector<TExportFile> list(2);
    list[0] = {photo, photo, QStringLiteral("100APPLE")};
    list[1] = {m_dir.filePath("IMG_0002.MOV"), m_dir.filePath("IMG_0002.MOV"),
               QStringLiteral("100APPLE")};

    TFormPhoto camera;
    camera.FPhotos = &list;
    camera.InitGUI();
    camera.show();
    expectChinese(&camera);

    TFormRecording recordings;
    recordings.FRecordings = &list;
    recordings.initGUI();
    recordings.show();
    expectChinese(&recordings);

    TFormImage image;
    image.show();
    expectChinese(&image);
    // Save asks for a folder in Qt's dialog.
    bool asked = false;
    onNextModal<QFileDialog>([&](QFileDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("保存图片到"));
        expectChinese(dialog);
        asked = true;
        dialog->reject();
    });
    // The image window needs a file before Save can ask where to put it.
    image.FFile = &list[0];
    image.btnSaveClick();
    QVERIFY(asked);

    TFormVideo video(list[1]);
    video.show();
    // Both handlers are called directly so lblDuration gets its position text, as in the
    // "Position:%1/Duration:%2" message the source scan finds.
    video.tmrUpdateTimer();
    video.actPauseUpdate();
    QVERIFY2(video.lblDuration->text().startsWith(QStringLiteral("位置")),
             qPrintable(video.lblDuration->text()));
    expectChinese(&video);
    asked = false;
    onNextModal<QFileDialog>([&](QFileDialog* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("保存视频到"));
        asked = true;
        dialog->reject();
    });
    video.btnSaveClick();
    QVERIFY(asked);
}

void TestTranslation::tableWindow()
{
    const QString file = m_dir.filePath("table.db");
    {
        // A named connection, closed and out of scope before removeDatabase, so the connection is
        // no longer in use when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "make");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("create table t (a text)")));
        db.close();
    }
    QSqlDatabase::removeDatabase("make");
    TdmGlobal dm;
    const QStringList statements = {QStringLiteral("select a from t")}; // borrowed by the window
    TFormSQL form(dm, file, statements);
    form.initGUI();
    form.show();
    expectChinese(&form);
    // Save asks for the file in Qt's save dialog, with the program's filter.
    bool asked = false;
    onNextModal<QFileDialog>([&](QFileDialog* dialog) {
        QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("CSV 文件 (*.csv)")});
        expectChinese(dialog, {QStringLiteral("fileTypeCombo")});
        asked = true;
        dialog->reject();
    });
    form.btnSave->click();
    QVERIFY(asked);

    // A failed statement: its box, title, text and button, in Chinese.
    bool shown = false;
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        expectChinese(box);
        shown = true;
        box->accept();
    });
    // A database path that does not exist: initGUI already shows the failure box, which is why the
    // handler is armed first.
    TFormSQL failed(dm, m_dir.filePath("missing.db"), statements);
    failed.initGUI();
    QVERIFY(shown);
}

void TestTranslation::messageBox()
{
    // The program's message boxes: title, text and button.
    QStringList seen;
    // Runs before messageMadeAtRunTime in slot order, while no message sink is set, so ShowMessage
    // opens a real box.
    onNextModal<QMessageBox>([&](QMessageBox* box) {
        expectChinese(box);
        seen << box->windowTitle() << box->text();
        box->accept();
    });
    ShowMessage(QStringLiteral("Export Video sucessfully"));
    QCOMPARE(seen, (QStringList{QStringLiteral("铁芯备份查看器"), QStringLiteral("导出视频成功")}));
}

void TestTranslation::messageMadeAtRunTime_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // Each row pairs a message built at run time with what is shown: the table's text around the
    // variable parts, which stay as they are, such as paths and the database's own words.
    QTest::newRow("a path") << "database file not found: /b/ab/abcdef"
                            << "找不到数据库文件：/b/ab/abcdef";
    QTest::newRow("a path and the database's words")
        << "cannot open database /b/x: unable to open database file"
        << "无法打开数据库 /b/x：unable to open database file";
    QTest::newRow("three pieces") << "cannot copy /a to /b: No space left on device"
                                  << "无法将 /a 复制到 /b：No space left on device";
    QTest::newRow("continued text") << "Failed to open the file:/x.mp4 Invalid data"
                                    << "无法打开文件：/x.mp4 Invalid data";
    // The expected text uses the whole "%1 is not a SQLite database" entry around the path.
    QTest::newRow("the longer entry wins") << "/b/sms.db is not a SQLite database"
                                           << "/b/sms.db 不是 SQLite 数据库";
}

void TestTranslation::messageMadeAtRunTime()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QStringList received;
    // With a sink set, ShowMessage hands the text over instead of opening a box; it is cleared at
    // once so later tests see real boxes.
    setMessageSink([&](const QString& text, bool) { received << text; });
    ShowMessage(message);
    setMessageSink({});
    QCOMPARE(received, QStringList{shown});
}

int main(int argc, char* argv[])
{
    // Called before the application object is made.
    registerChatSchemes();
    TApplication app(argc, argv);
    TestTranslation test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_translation.moc"
