/*
 * Runs the ferrowick command line: runCommandLine sends the first argument to list, info, ls,
 * extract or export. Each command parses its own options through a TCommand and finds the backup
 * by folder or id. It then loads the backup into a TBackupSession, showing progress on stderr and
 * taking the password from a file, the environment or the terminal. Every early end, including
 * help text, travels as a thrown Failure holding an exit code and a message, which runCommandLine
 * prints before removing the working folders. SIGINT and SIGTERM only set an atomic flag, which
 * the load hook, the copy callback, the export loops and the password prompt check. Results go to
 * stdout, while progress, warnings and counts go to stderr.
 */
#include "app/CommandLine.h"

#include "app/BackupSession.h"
#include "app/DmGlobal.h"
#include "app/ExportFiles.h"
#include "backup/BackupCrypto.h"
#include "backup/BackupFileManager.h"
#include "backup/BackupInfo.h"
#include "backup/ManifestInfo.h"
#include "backup/StoredCopies.h"
#include "chat/ChatConversation.h"
#include "chat/ChatExport.h"
#include "chat/ChatSession.h"
#include "chat/MessagesExport.h"
#include "chat/MessagesStore.h"
#include "tables/CsvWriter.h"
#include "tables/PersonalDataQueries.h"
#include "tables/QueryResult.h"
#include "tables/VCard.h"
#include "util/Error.h"
#include "util/WorkFolder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <openssl/crypto.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <termios.h>
#include <unistd.h>

#ifndef FERROWICK_VERSION
// Shown by --version when the build defines no version.
#define FERROWICK_VERSION "unknown"
#endif

namespace {

// Set by SIGINT and SIGTERM; every long loop looks at it and stops cleanly.
std::atomic_bool g_interrupted{false};
// The signal handler only stores to this flag, and the standard allows that from a handler only
// for lock-free atomics; the assertion stops the build where the flag would not be lock-free.
static_assert(std::atomic_bool::is_always_lock_free);

// Only sets the flag. The work notices it at its next check: loadBackup's event hook, the copy
// progress callback, the export loops or the password prompt.
extern "C" void onInterrupt(int)
{
    g_interrupted.store(true);
}

// Installed at the start of runCommandLine, so a Ctrl-C during a command ends it through
// interrupted(), a thrown Failure that runs the destructors on its way up, instead of the default
// termination.
void catchInterrupts()
{
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a password prompt's read returns at Ctrl-C.
    action.sa_flags = 0;
    // SIGTERM gets the same handler, so a kill from a script ends the command the same way Ctrl-C
    // does.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// A command's end other than success: the exit code and what stderr says.
struct Failure
{
    // One of the ec exit codes; ecDone is used for help text, which runCommandLine then prints to
    // stdout instead of stderr.
    int code;
    QString message;
};

// Thrown, not returned, so any helper at any depth can end the command; runCommandLine alone turns
// the Failure into the exit code and the printed text.
[[noreturn]] void fail(int code, const QString& message)
{
    throw Failure{code, message};
}

// Ends with ecInterrupted once some loop has seen g_interrupted.
[[noreturn]] void interrupted()
{
    fail(ecInterrupted, QStringLiteral("interrupted"));
}

// Writes the UTF-8 bytes with no newline and no flush; stdout is flushed once, at the end of
// runCommandLine.
void print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

// Results go to stdout through say; progress, warnings and counts go to stderr through warn, so
// stdout stays usable in a pipe.
void say(const QString& line)
{
    print(stdout, line + QLatin1Char('\n'));
}

void warn(const QString& line)
{
    print(stderr, line + QLatin1Char('\n'));
}

// Uses the C locale, one decimal and the traditional 1024-based units with KB and MB, so the text
// does not change with the user's locale.
QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// Progress of long work on stderr: a bar redrawn in place on a terminal, plain lines at every
// tenth otherwise (a log or a pipe).
class TProgress final
{
public:
    // Whether descriptor 2 (stderr) is a terminal decides between the redrawn bar and the
    // line-per-tenth mode; the timer limits how often the bar is redrawn.
    explicit TProgress(QString label) : m_label(std::move(label)), m_tty(::isatty(2) == 1)
    {
        m_sinceDrawn.start();
    }
    // Finishing from the destructor clears a drawn bar when a Failure unwinds past it, so the
    // error message starts on a clean line.
    ~TProgress() { finish(); }
    TProgress(const TProgress&) = delete;
    TProgress& operator=(const TProgress&) = delete;

    // Cheap enough to call for every record of a catalog.
    void set(double percent, const std::function<QString()>& detail = {})
    {
        // After finish() nothing more is printed, so a late call cannot redraw a bar that was
        // already cleared.
        if (m_finished)
            return;
        percent = std::clamp(percent, 0.0, 100.0);
        if (m_tty) {
            // At most one redraw every 100 ms. The first call always draws, because m_drawn is
            // still false.
            if (m_drawn && m_sinceDrawn.elapsed() < 100)
                return;
            constexpr int kWidth = 30;
            // Example: 37.5 percent gives int(11.25) = 11 '#' and 19 '-', and the number is
            // right-aligned in three places as " 37".
            const int filled = int(percent / 100.0 * kWidth);
            // The leading carriage return makes each draw overwrite the previous one on the same
            // line; the first arg fills %1 to %3 together, and the second fills %4.
            QString line = QStringLiteral("\r%1 [%2%3] %4%")
                               .arg(m_label, QString(filled, QLatin1Char('#')),
                                    QString(kWidth - filled, QLatin1Char('-')))
                               .arg(int(percent), 3);
            // detail is a callback, so its text is built only when a line is actually drawn.
            if (detail)
                line += QLatin1Char(' ') + detail();
            // ESC [K erases whatever a longer earlier line left to the right of the cursor.
            print(stderr, line + QStringLiteral("\x1b[K"));
            std::fflush(stderr);
            m_drawn = true;
            m_sinceDrawn.restart();
            return;
        }
        // Example: 37.5 gives step 3, printed as 30%. Later calls up to 39.9 print nothing, and
        // 100 gives step 10.
        const int step = int(percent / 10.0);
        if (step <= m_lastStep)
            return;
        m_lastStep = step;
        // QString::arg has no escape for a percent sign: the % after %2 stays literal and %3 takes
        // the detail, or an empty string when there is none.
        warn(QStringLiteral("%1: %2%%3")
                 .arg(m_label)
                 .arg(step * 10)
                 .arg(detail ? QLatin1Char(' ') + detail() : QString()));
    }

    // Can be called more than once: a command calls it before printing its summary, and the
    // destructor calls it again.
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        // Only the terminal bar needs clearing; in line mode the earlier lines stay as a log.
        if (m_tty && m_drawn)
            print(stderr, QStringLiteral("\r\x1b[K"));
    }

private:
    QString m_label;
    bool m_tty;
    bool m_drawn = false;
    bool m_finished = false;
    int m_lastStep = -1;
    QElapsedTimer m_sinceDrawn;
};

// A glob as a shell has it, on a whole path: "*" is any run of characters ("/" too), "?" any
// one, "[...]" one of a set ("[!...]" none of it).
QRegularExpression globExpression(const QString& glob)
{
    QString pattern;
    // Each character becomes a piece of the regex: '*' becomes '.*', '?' becomes '.', and any
    // other character outside a set is escaped. For example, '*.jpg' becomes '.*' followed by an
    // escaped '.jpg'.
    for (qsizetype i = 0; i < glob.size(); ++i) {
        const QChar c = glob.at(i);
        if (c == QLatin1Char('*')) {
            pattern += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            pattern += QLatin1Char('.');
        } else if (c == QLatin1Char('[')) {
            // The search for ']' starts two past '[', so a ']' directly after '[' belongs to the
            // set as in shell globs: '[]a]' matches ']' or 'a'.
            const qsizetype close = glob.indexOf(QLatin1Char(']'), i + 2);
            // A '[' that is never closed is taken as a literal bracket.
            if (close < 0) {
                pattern += QRegularExpression::escape(QString(c));
                continue;
            }
            QString set = glob.mid(i + 1, close - i - 1);
            const bool negated = set.startsWith(QLatin1Char('!'));
            if (negated)
                set.remove(0, 1);
            // Backslash and '[' are escaped so they stay literal inside the regex class; other
            // characters, such as '-', keep their range meaning.
            set.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
            set.replace(QLatin1Char('['), QStringLiteral("\\["));
            pattern +=
                (negated ? QStringLiteral("[^") : QStringLiteral("[")) + set + QLatin1Char(']');
            // Moves to the closing ']'; the loop's ++i then continues after it.
            i = close;
        } else {
            pattern += QRegularExpression::escape(QString(c));
        }
    }
    // anchoredPattern makes the glob match the whole string, not a part of it;
    // DotMatchesEverything lets '*' and '?' match any character at all.
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern),
                              QRegularExpression::DotMatchesEverythingOption);
}

// What every command that reads a backup shares.
struct TCommonOptions
{
    // Each command adds only the options it accepts, and the parser rejects any option that was
    // not added.
    QCommandLineOption root{QStringLiteral("root"),
                            QStringLiteral("Look for backups in DIR instead of the default "
                                           "folder."),
                            QStringLiteral("DIR")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Print JSON.")};
    // Only the path to the password file is given as an argument, never the password itself.
    QCommandLineOption passwordFile{
        QStringLiteral("password-file"),
        QStringLiteral("Read an encrypted backup's password from the first line of FILE "
                       "(else from FERROWICK_PASSWORD, else from the terminal)."),
        QStringLiteral("FILE")};
    QCommandLineOption domain{QStringLiteral("domain"),
                              QStringLiteral("Only files of the backup domain D, such as "
                                             "HomeDomain or AppDomain-com.example.app."),
                              QStringLiteral("D")};
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("html or csv (messages, wechat), vcf or csv "
                                             "(contacts), csv (calls, notes)."),
                              QStringLiteral("FORMAT")};
    QCommandLineOption since{QStringLiteral("since"),
                             QStringLiteral("Messages from DATE on (YYYY-MM-DD or "
                                            "YYYY-MM-DDTHH:MM, local time)."),
                             QStringLiteral("DATE")};
    QCommandLineOption until{QStringLiteral("until"),
                             QStringLiteral("Messages up to DATE (a day counts whole)."),
                             QStringLiteral("DATE")};
    QCommandLineOption conversation{
        QStringLiteral("conversation"),
        QStringLiteral("Only the conversation ID: a Messages chat number or identifier (a phone "
                       "number, an address), a WeChat contact's id."),
        QStringLiteral("ID")};
};

// Parses arguments for one command; prints its help and ends with ecDone on --help.
class TCommand final
{
public:
    // A command that names a backup takes BACKUP as its first argument.
    TCommand(const QString& name, const QString& description, bool namesBackup = true)
        : m_name(name)
    {
        m_parser.setApplicationDescription(description);
        // Lets '-root DIR' be read the same as '--root DIR'.
        m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        m_parser.addHelpOption();
        // The command's own name is the first positional argument, so the parser accepts it and
        // parse() removes it again.
        m_parser.addPositionalArgument(name, QStringLiteral("The command."));
        if (namesBackup)
            m_parser.addPositionalArgument(QStringLiteral("BACKUP"),
                                           QStringLiteral("The backup folder or id."));
    }
    QCommandLineParser& parser() { return m_parser; }
    void add(const QCommandLineOption& option) { m_parser.addOption(option); }
    void positional(const QString& name, const QString& help, const QString& syntax = {})
    {
        m_parser.addPositionalArgument(name, help, syntax);
    }

    // Parses; returns the positional arguments after the command's name, at least min of them
    // and at most max (-1: any number).
    QStringList parse(const QStringList& arguments, int min, int max)
    {
        // Unknown options and options with a missing value end with ecBadUsage, plus a pointer to
        // the command's help.
        if (!m_parser.parse(arguments))
            fail(ecBadUsage,
                 m_parser.errorText() + QStringLiteral("\nSee: ferrowick %1 --help").arg(m_name));
        // Help is thrown as a Failure with ecDone, which runCommandLine prints to stdout with exit
        // code 0.
        if (m_parser.isSet(QStringLiteral("help")) || m_parser.isSet(QStringLiteral("help-all")))
            throw Failure{ecDone, m_parser.helpText()};
        QStringList positional = m_parser.positionalArguments();
        positional.removeFirst(); // the command's name
        // Example: extract passes min 2 and max -1, meaning BACKUP and OUTDIR followed by any
        // number of globs.
        if (positional.size() < min || (max >= 0 && positional.size() > max))
            fail(ecBadUsage,
                 QStringLiteral("wrong number of arguments\nSee: ferrowick %1 --help").arg(m_name));
        return positional;
    }

private:
    QString m_name;
    QCommandLineParser m_parser;
};

// --root replaces the default backup folder.
QString backupsFolder(const QCommandLineParser& parser, const TCommonOptions& o)
{
    return parser.isSet(o.root) ? parser.value(o.root) : GetDefaultBackupDir();
}

// A backup named on the command line: a folder, or the id (folder name) of one in the backups
// folder. Ends with ecBadUsage when there is none.
std::unique_ptr<TBackupInfo> findBackup(const QString& name, const QString& folder)
{
    // An existing folder path is taken as given and made absolute. Otherwise a plain id, non-empty
    // and without '/', is looked up inside folder.
    QString path;
    if (QFileInfo(name).isDir())
        path = QFileInfo(name).absoluteFilePath();
    else if (!name.contains(QLatin1Char('/')) && !name.isEmpty() &&
             QFileInfo(QDir(folder).filePath(name)).isDir())
        path = QDir(folder).absoluteFilePath(name);
    else
        fail(ecBadUsage, QStringLiteral("%1: no such backup folder").arg(name));
    // A folder that TBackupInfo rejects with an Error ends as bad usage, and the message names
    // BACKUP as the user typed it.
    try {
        return std::make_unique<TBackupInfo>(path);
    } catch (const Error& e) {
        fail(ecBadUsage, QStringLiteral("%1: %2").arg(name, e.message()));
    }
}

// An invalid date becomes an empty string, which shows as an empty column or an empty JSON string.
QString dateText(const QDateTime& utc)
{
    return utc.isValid() ? utc.toString(Qt::ISODate) : QString();
}

QJsonObject backupJson(const TBackupInfo& info)
{
    // id is the folder name, which findBackup accepts back as BACKUP.
    return QJsonObject{
        {QStringLiteral("id"), QFileInfo(info.FBackupPath).fileName()},
        {QStringLiteral("path"), QFileInfo(info.FBackupPath).absoluteFilePath()},
        {QStringLiteral("name"), info.FDisplayName},
        {QStringLiteral("iosVersion"), info.FProductVersion},
        {QStringLiteral("date"), dateText(info.FLastBackup)},
        {QStringLiteral("encrypted"), info.FIsEncrypted},
    };
}

void printJson(const QJsonDocument& document)
{
    print(stdout, QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
}

// Passwords. Never an argument: other users see a process's arguments.

// The password from --password-file or FERROWICK_PASSWORD; nothing when neither is given.
std::optional<QByteArray> givenPassword(const QCommandLineParser& parser, const TCommonOptions& o)
{
    if (parser.isSet(o.passwordFile)) {
        QFile file(parser.value(o.passwordFile));
        if (!file.open(QIODevice::ReadOnly))
            fail(ecBadUsage, QStringLiteral("cannot read the password file %1: %2")
                                 .arg(file.fileName(), file.errorString()));
        // Only the first line counts. Trailing newline and carriage-return characters are cut, so
        // "secret\r\n" gives "secret".
        QByteArray line = file.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        return line;
    }
    // An environment variable that is set but empty still counts and gives an empty password.
    if (qEnvironmentVariableIsSet("FERROWICK_PASSWORD"))
        return qgetenv("FERROWICK_PASSWORD");
    return std::nullopt;
}

// Asks on the controlling terminal with echo off; nothing when there is no terminal.
std::optional<QByteArray> terminalPassword()
{
    // Uses /dev/tty rather than stdin, so the prompt works while stdin or stdout are redirected; a
    // process with no controlling terminal gets no password.
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0)
        return std::nullopt;
    termios saved = {};
    // Echo is turned off only when the descriptor really is a terminal. ECHONL still echoes the
    // final newline, so the next output starts on a new line.
    const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const char prompt[] = "Password for this backup: ";
    // The result of writing the prompt is ignored; the read goes ahead either way.
    [[maybe_unused]] auto n = ::write(tty, prompt, sizeof prompt - 1);
    QByteArray password;
    bool ended = false;
    for (;;) {
        char c = 0;
        // Reads one byte at a time until a newline, carriage return, end of file or error. Because
        // SA_RESTART is not set, a signal makes the read return.
        const ssize_t got = ::read(tty, &c, 1);
        if (got <= 0 || c == '\n' || c == '\r') {
            // ended is true only when a line end was read; end of file or an error leaves it
            // false.
            ended = got > 0;
            break;
        }
        password.append(c);
    }
    // The saved terminal settings are restored before an interruption can throw, so echo comes
    // back even after Ctrl-C.
    if (isTerminal)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    ::close(tty);
    // The typed bytes are wiped before the interruption unwinds the stack.
    if (g_interrupted) {
        OPENSSL_cleanse(password.data(), size_t(password.size()));
        interrupted();
    }
    // End of file with nothing typed counts as no password, while an empty line ended with Enter
    // gives an empty password.
    if (!ended && password.isEmpty())
        return std::nullopt;
    return password;
}

// Loads backup into session with progress on stderr and the password as the options say.
void loadBackup(TBackupSession& session, const TBackupInfo& backup,
                const QCommandLineParser& parser, const TCommonOptions& o)
{
    TProgress progress(QStringLiteral("Reading the backup"));
    unsigned calls = 0;
    TBackupSession::LoadHooks hooks;
    // Runs once per record. A pending interrupt becomes a cancel, and the bar is updated only on
    // every 256th call, to keep the cost per record low.
    hooks.event = [&] {
        if (g_interrupted)
            session.cancel();
        if (++calls % 256 == 0)
            progress.set(session.progress());
    };
    // The session calls this once the keybag is known. Returning nullptr ends the load as
    // cancelled, while a Failure thrown here ends the whole command.
    hooks.unlock = [&](const TKeybag& keybag) -> std::unique_ptr<TBackupKeys> {
        const std::optional<QByteArray> given = givenPassword(parser, o);
        for (int attempt = 1;; ++attempt) {
            // A given password is reused unchanged on every attempt; without one, the terminal is
            // asked again for each attempt.
            std::optional<QByteArray> password = given ? given : terminalPassword();
            if (!password)
                fail(ecBadUsage,
                     QStringLiteral("This backup is encrypted: give its password with "
                                    "--password-file FILE or FERROWICK_PASSWORD, or run on a "
                                    "terminal."));
            warn(QStringLiteral("Checking the password ..."));
            std::unique_ptr<TBackupKeys> keys;
            // g_interrupted is passed so a long key derivation can stop on Ctrl-C, which then
            // comes back as urCancelled.
            const TUnlockResult result = unlockBackupKeys(*password, keybag, &g_interrupted, keys);
            // Wiped right after use, whatever the result was.
            OPENSSL_cleanse(password->data(), size_t(password->size()));
            switch (result) {
            case TUnlockResult::urUnlocked:
                return keys;
            case TUnlockResult::urCancelled:
                return nullptr;
            case TUnlockResult::urWrongPassword:
                // On a terminal the user may type again, as with sudo.
                if (!given && attempt < 3) {
                    warn(QStringLiteral("The password is not correct for this backup"));
                    continue;
                }
                fail(ecWrongPassword,
                     QStringLiteral("The password is not correct for this backup"));
            }
        }
    };
    bool loaded = false;
    try {
        // An Error from load (no catalog, a broken one, an unsupported encryption) becomes bad
        // usage that names the backup's folder.
        loaded = session.load(backup.FBackupPath, hooks);
    } catch (const Error& e) {
        fail(ecBadUsage, QStringLiteral("%1: %2").arg(backup.FBackupPath, e.message()));
    }
    // The bar is cleared before any message, so no message lands on the bar's line.
    progress.finish();
    // A cancelled load, or an interrupt that arrived after the last event hook, ends with
    // ecInterrupted.
    if (!loaded || g_interrupted)
        interrupted();
}

// The catalog entries a command picked: the tree's files, in tree order, by domain and globs.
struct TPicked
{
    int record;
    QString treePath;
};

std::vector<TPicked> pickFiles(const TBackupSession& session, const QString& domain,
                               const QStringList& globs)
{
    // The globs are compiled once here, not once per record.
    std::vector<QRegularExpression> patterns;
    for (const QString& glob : globs)
        patterns.push_back(globExpression(glob));
    const TBackupFileRecords& records = session.catalog()->Records();
    std::vector<TPicked> picked;
    QString buffer;
    // treeFileRecords gives the tree's file nodes in tree order, so ls and extract follow the
    // tree's order.
    for (const int record : session.treeFileRecords()) {
        // An empty domain means every domain; otherwise the domain must match exactly.
        if (!domain.isEmpty() && records.domain(size_t(record)) != domain)
            continue;
        const QString treePath = session.treePathOfRecord(record);
        // With no globs, every file of the chosen domain is picked.
        if (!patterns.empty()) {
            const QStringView path = records.path(size_t(record), buffer);
            const bool match = std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) {
                // A file is picked when any glob matches either its path within its domain or its
                // tree path.
                return p.match(path.toString()).hasMatch() || p.match(treePath).hasMatch();
            });
            if (!match)
                continue;
        }
        picked.push_back({record, treePath});
    }
    return picked;
}

// An output folder: made when missing; never inside the backup.
QString outputFolder(const QString& folder, const TBackupSession& session)
{
    // A relative output folder is made absolute first, so the check against the backup compares
    // absolute paths.
    const QString path = QFileInfo(folder).absoluteFilePath();
    // Writing into the backup folder could overwrite the stored copies that are being read.
    if (isInsideFolder(path, session.backupPath()))
        fail(ecBadUsage,
             QStringLiteral("cannot write into the backup folder %1").arg(session.backupPath()));
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(path))
        fail(ecBadUsage, QStringLiteral("cannot create the folder %1").arg(path));
    return path;
}

// One line for each file an export left out: its path below folder and why.
QStringList skipLines(const std::vector<TExportSkip>& skips, const QString& folder)
{
    if (skips.empty())
        return {};
    // Only the details of exportReport are used, split into one line per skipped file; its counts
    // are passed as zero.
    return exportReport(0, 0, skips, folder + QLatin1Char('/'))
        .details.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Copies list with progress; skipped names the files left out before (printed at the end).
// Returns the exit code.
int copyFiles(std::vector<TExportFile> list, TBackupSession& session, const QString& folder,
              QStringList skipped)
{
    // An output folder that holds the backup: a catalog path may name one of its files.
    std::erase_if(list, [&](const TExportFile& file) {
        // Checked for each file and not only for the output folder, because a destination built
        // from a catalog path can still end up inside the backup.
        if (!isInsideFolder(file.dstFile, session.backupPath()))
            return false;
        skipped << QStringLiteral("%1 (it would be written into the backup)").arg(file.dstFile);
        return true;
    });
    TProgress progress(QStringLiteral("Copying"));
    const auto report = [&](const TExportProgress& p) {
        // Progress is measured by bytes when a byte total is known, and by files otherwise; max(1,
        // files) keeps an empty list from dividing by zero. Example: 3 of 4 MB done gives 75.
        progress.set(p.bytes > 0 ? 100.0 * double(p.bytesDone) / double(p.bytes)
                                 : 100.0 * p.filesDone / std::max(1, p.files),
                     [&p] {
                         return QStringLiteral("%1/%2 files, %3")
                             .arg(p.filesDone)
                             .arg(p.files)
                             .arg(sizeText(p.bytesDone));
                     });
        // Returning false asks the copy to stop, which comes back as outcome.cancelled.
        return !g_interrupted;
    };
    TExportOutcome outcome;
    QString failure;
    try {
        // An Error stops the copy. The files written so far stay, and the command ends as partly
        // done.
        outcome = CopyExportFilesWithProgress(list, session.storedCopies(), report);
    } catch (const Error& e) {
        failure = e.message();
    }
    progress.finish();
    // An interruption reports how many files were written, then ends with ecInterrupted without
    // printing the skip list.
    if (outcome.cancelled) {
        warn(QStringLiteral("%1 of %2 files written to %3 before the interruption")
                 .arg(outcome.exported)
                 .arg(list.size())
                 .arg(folder));
        interrupted();
    }
    skipped += skipLines(outcome.skips, folder);
    for (const QString& line : skipped)
        warn(QStringLiteral("skipped: %1").arg(line));
    if (!failure.isEmpty()) {
        warn(failure);
        warn(QStringLiteral("stopped after %1 of %2 files").arg(outcome.exported).arg(list.size()));
        return ecPartly;
    }
    warn(QStringLiteral("%1 files written to %2").arg(outcome.exported).arg(folder));
    // Any skipped file makes the result partly done, exit code 1.
    return skipped.isEmpty() ? ecDone : ecPartly;
}

// A file of the stored copies' own kind is left out when an encrypted backup has no key for it.
QStringList dropKeyless(std::vector<TExportFile>& list, TBackupSession& session)
{
    QStringList skipped;
    TStoredCopies* copies = session.storedCopies();
    // For an unencrypted backup, or when no backup is loaded, nothing is dropped.
    if (!copies || !copies->isEncrypted())
        return skipped;
    std::vector<TExportFile> kept;
    for (TExportFile& file : list) {
        const QString key = QFileInfo(file.srcFile).fileName();
        // Only entries whose source is the backup's stored copy for their own file name are
        // checked; an entry whose source is any other file is kept.
        if (copies->storedPath(key) == file.srcFile && !copies->hasReadableCopy(key))
            skipped << QStringLiteral("%1 (no usable key)").arg(file.dstFile);
        else
            kept.push_back(std::move(file));
    }
    list = std::move(kept);
    return skipped;
}

// Two entries with one destination (two memos of one title): the later ones get " (2)", ...
void separateDestinations(std::vector<TExportFile>& list)
{
    QSet<QString> taken;
    for (TExportFile& file : list) {
        QString target = file.dstFile;
        const QFileInfo info(file.dstFile);
        // Example: when 'memo.m4a' is taken, the next one becomes 'memo (2).m4a' and then 'memo
        // (3).m4a'. A name without a suffix gets ' (2)' at its end.
        const QString suffix =
            info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
        const QString stem = file.dstFile.left(file.dstFile.size() - suffix.size());
        // The check is against the targets already assigned, so a renamed entry never collides
        // with an earlier entry, renamed or not.
        for (int n = 2; taken.contains(target); ++n)
            target = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix);
        taken.insert(target);
        file.dstFile = target;
    }
}

// Commands.

int commandList(const QStringList& arguments)
{
    TCommonOptions o;
    TCommand command(QStringLiteral("list"),
                     QStringLiteral("Lists the backups: id, device name, iOS version, date of the "
                                    "backup (UTC) and whether it is encrypted."),
                     false);
    command.add(o.root);
    command.add(o.json);
    // list names no backup and takes no positional arguments.
    command.parse(arguments, 0, 0);
    QCommandLineParser& parser = command.parser();
    const QString folder = backupsFolder(parser, o);
    // A missing default folder simply lists nothing, but a --root that does not exist is a usage
    // error.
    if (parser.isSet(o.root) && !QFileInfo(folder).isDir())
        fail(ecBadUsage, QStringLiteral("%1: no such folder").arg(folder));
    const auto backups = LoadBackupInfos(folder);
    if (parser.isSet(o.json)) {
        QJsonArray array;
        for (const auto& info : backups)
            array.append(backupJson(*info));
        printJson(QJsonDocument(array));
        return ecDone;
    }
    // Prints one tab-separated line per backup: id, name, iOS version, date and encryption.
    for (const auto& info : backups)
        say(QStringList{QFileInfo(info->FBackupPath).fileName(), info->FDisplayName,
                        info->FProductVersion, dateText(info->FLastBackup),
                        info->FIsEncrypted ? QStringLiteral("encrypted") : QStringLiteral("plain")}
                .join(QLatin1Char('\t')));
    return ecDone;
}

int commandInfo(const QStringList& arguments)
{
    TCommonOptions o;
    TCommand command(QStringLiteral("info"),
                     QStringLiteral("Describes one backup, named by its folder or its id."));
    command.add(o.root);
    command.add(o.json);
    const QStringList args = command.parse(arguments, 1, 1);
    QCommandLineParser& parser = command.parser();
    const auto info = findBackup(args[0], backupsFolder(parser, o));
    QJsonObject object = backupJson(*info);
    object.insert(QStringLiteral("productType"), info->FProductType);
    const QDir dir(info->FBackupPath);
    // Manifest.mbdb is preferred when both catalogs exist; when neither exists, the catalog field
    // is empty.
    object.insert(QStringLiteral("catalog"),
                  dir.exists(QStringLiteral("Manifest.mbdb"))
                      ? QStringLiteral("Manifest.mbdb")
                      : (dir.exists(QStringLiteral("Manifest.db")) ? QStringLiteral("Manifest.db")
                                                                   : QString()));
    QString scheme;
    // The scheme is worked out from the folder and its Manifest.plist content, and every value
    // gets a name, including the one that is not supported.
    switch (encryptionScheme(info->FBackupPath, ReadManifestInfo(info->FBackupPath))) {
    case TEncryptionScheme::esNone:
        scheme = QStringLiteral("none");
        break;
    case TEncryptionScheme::esPerFile:
        scheme = QStringLiteral("per-file keys (iOS 4 to 9)");
        break;
    case TEncryptionScheme::esManifest:
        scheme = QStringLiteral("encrypted catalog (iOS 10.2 and later)");
        break;
    case TEncryptionScheme::esIos10_0:
        scheme = QStringLiteral("iOS 10.0 (not supported)");
        break;
    }
    object.insert(QStringLiteral("encryption"), scheme);
    if (parser.isSet(o.json)) {
        printJson(QJsonDocument(object));
        return ecDone;
    }
    // The text output shows the same fields as the JSON, in a fixed order.
    const std::pair<const char*, const char*> lines[] = {
        {"Id", "id"},           {"Path", "path"},
        {"Name", "name"},       {"Product", "productType"},
        {"iOS", "iosVersion"},  {"Date", "date"},
        {"Catalog", "catalog"}, {"Encryption", "encryption"}};
    for (const auto& [label, key] : lines)
        say(QStringLiteral("%1: %2").arg(QLatin1String(label),
                                         object.value(QLatin1String(key)).toString()));
    return ecDone;
}

// What ls and extract choose files by: globs, a domain; and where the backup and its password
// come from.
void addFileChoice(TCommand& command, const TCommonOptions& o)
{
    // The syntax marks the globs as optional and repeatable.
    command.positional(QStringLiteral("GLOB"), QStringLiteral("Only files matching one of these."),
                       QStringLiteral("[GLOB...]"));
    command.add(o.root);
    command.add(o.domain);
    command.add(o.passwordFile);
}

// Finds the backup a command names and loads it into session.
void openBackup(TBackupSession& session, const QString& name, const QCommandLineParser& parser,
                const TCommonOptions& o)
{
    const auto info = findBackup(name, backupsFolder(parser, o));
    loadBackup(session, *info, parser, o);
}

int commandLs(const QStringList& arguments)
{
    TCommonOptions o;
    TCommand command(QStringLiteral("ls"),
                     QStringLiteral("Lists the files of a backup that extract writes: domain and "
                                    "path. A GLOB is matched against a file's path in its domain "
                                    "and its path in the tree (Applications/ID/... for apps); "
                                    "* and ? match \"/\" too."));
    addFileChoice(command, o);
    command.add(o.json);
    QStringList args = command.parse(arguments, 1, -1);
    QCommandLineParser& parser = command.parser();
    // dm is declared before session, so it is destroyed after it, as the session's constructor
    // requires.
    TdmGlobal dm;
    TBackupSession session(dm);
    // takeFirst removes BACKUP, leaving only the globs in args.
    openBackup(session, args.takeFirst(), parser, o);
    const std::vector<TPicked> picked = pickFiles(session, parser.value(o.domain), args);
    const TBackupFileRecords& records = session.catalog()->Records();
    const bool json = parser.isSet(o.json);
    if (json)
        print(stdout, QStringLiteral("["));
    QString buffer;
    qsizetype listed = 0;
    for (const TPicked& file : picked) {
        if (g_interrupted)
            interrupted();
        const QString key = records.key(size_t(file.record));
        // Files with no stored copy on disk are left out, matching what extract could copy.
        const QFileInfo stored(session.RealFileName(key));
        if (!stored.isFile())
            continue; // what extract would not find either
        const QString domain = records.domain(size_t(file.record));
        const QString path = records.path(size_t(file.record), buffer).toString();
        if (json) {
            const QJsonObject object{{QStringLiteral("domain"), domain},
                                     {QStringLiteral("path"), path},
                                     {QStringLiteral("treePath"), file.treePath},
                                     {QStringLiteral("key"), key},
                                     {QStringLiteral("storedSize"), stored.size()}};
            // Objects are streamed as they are found, each one compact on its own line, so a large
            // listing needs no JSON array in memory. The separator goes before every object except
            // the first.
            print(stdout, QString::fromUtf8((listed > 0 ? ",\n" : "\n") +
                                            QJsonDocument(object).toJson(QJsonDocument::Compact)));
        } else {
            say(domain + QLatin1Char('\t') + path);
        }
        ++listed;
    }
    if (json)
        print(stdout, QStringLiteral("\n]\n"));
    // The count goes to stderr, so stdout holds only the listing.
    warn(QStringLiteral("%1 files").arg(listed));
    return ecDone;
}

int commandExtract(const QStringList& arguments)
{
    TCommonOptions o;
    TCommand command(QStringLiteral("extract"),
                     QStringLiteral("Copies files of a backup into OUTDIR under their tree paths, "
                                    "as the window's export does, with the catalog's dates. GLOB "
                                    "as for ls."));
    command.positional(QStringLiteral("OUTDIR"), QStringLiteral("Where the files go."));
    addFileChoice(command, o);
    QStringList args = command.parse(arguments, 2, -1);
    QCommandLineParser& parser = command.parser();
    const QString name = args.takeFirst();
    const QString outdir = args.takeFirst();
    TdmGlobal dm;
    TBackupSession session(dm);
    openBackup(session, name, parser, o);
    // Checked and created after the load, once the session knows the backup's path.
    const QString folder = outputFolder(outdir, session);
    const TBackupFileRecords& records = session.catalog()->Records();
    std::vector<TExportFile> list;
    std::vector<TExportSkip> skips; // links and files without a stored copy
    QStringList skipped;
    for (const TPicked& file : pickFiles(session, parser.value(o.domain), args)) {
        try {
            // exportEntryFor turns each record into either a file to copy or a skip; a record it
            // throws on is only named in the report and does not stop the extract.
            auto entry = exportEntryFor(session.backupPath(), records.key(size_t(file.record)),
                                        records.kind(size_t(file.record)),
                                        folder + QLatin1Char('/'), file.treePath);
            if (auto* picked = std::get_if<TExportFile>(&entry))
                list.push_back(std::move(*picked));
            else
                skips.push_back(std::get<TExportSkip>(std::move(entry)));
        } catch (const Error& e) {
            skipped << e.message();
        }
    }
    skipped += skipLines(skips, folder);
    // Files without a usable key are dropped after the skips are collected, so the report names
    // both kinds.
    skipped += dropKeyless(list, session);
    return copyFiles(std::move(list), session, folder, skipped);
}

// The time a --since or --until names, in Unix milliseconds; until a whole day counts.
std::optional<qint64> dateOption(const QCommandLineParser& parser, const QCommandLineOption& option,
                                 bool endOfDay)
{
    if (!parser.isSet(option))
        return std::nullopt;
    const QString text = parser.value(option);
    // A bare date is tried first, and it counts from the start of that local day.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid()) {
        const QDateTime start = date.startOfDay();
        // For --until, a date means the whole day: the start of the next day minus one
        // millisecond, which is the last millisecond of that day.
        return endOfDay ? date.addDays(1).startOfDay().toMSecsSinceEpoch() - 1
                        : start.toMSecsSinceEpoch();
    }
    // Otherwise the text must be a date with a time, read in local time when it carries no offset.
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        fail(ecBadUsage,
             QStringLiteral("%1: not a date (YYYY-MM-DD or YYYY-MM-DDTHH:MM)").arg(text));
    return time.toMSecsSinceEpoch();
}

QString readableOrFail(const TBackupSession& session, const QString& key, const QString& what)
{
    // hasReadable is checked first, so a missing database gives a message naming what is missing
    // rather than a path that names no file.
    if (!session.hasReadable(key))
        fail(ecBadUsage, QStringLiteral("This backup does not contain the %1.").arg(what));
    try {
        return session.readableDatabase(key);
    } catch (const Error& e) {
        fail(ecBadUsage, e.message());
    }
}

int exportMessages(TBackupSession& session, const QCommandLineParser& parser,
                   const TCommonOptions& o, const QString& format, const QString& folder)
{
    const TRecordIndex& index = session.index();
    const QString smsDb = readableOrFail(session, index.FsmsDbFile, QStringLiteral("messages"));
    TContactNames names;
    if (session.hasReadable(index.FcontactsDbFile)) {
        // Names are a comfort: without them the numbers show.
        try {
            names = TContactNames(session.readableDatabase(index.FcontactsDbFile));
        } catch (const Error&) {
        }
    }
    const std::optional<qint64> since = dateOption(parser, o.since, false);
    const std::optional<qint64> until = dateOption(parser, o.until, true);
    const TMessagesStore store(smsDb);
    std::vector<TConversation> conversations = store.conversations();
    // --conversation must equal either the chat's number or its identifier exactly.
    if (parser.isSet(o.conversation)) {
        const QString wanted = parser.value(o.conversation);
        std::erase_if(conversations, [&](const TConversation& c) {
            return QString::number(c.id) != wanted && c.identifier != wanted;
        });
        if (conversations.empty())
            fail(ecBadUsage, QStringLiteral("no conversation %1 in this backup").arg(wanted));
    }
    // Attachments are looked up by their tree path in the index's record dictionary and read
    // through the session's stored copies.
    const TAttachmentSource source =
        backupAttachmentSource(session.copies(), [&index](const QString& treePath) {
            return index.FRecordDict.value(treePath);
        });
    TProgress progress(QStringLiteral("Exporting"));
    int written = 0;
    int missing = 0;
    for (size_t i = 0; i < conversations.size(); ++i) {
        if (g_interrupted)
            interrupted();
        progress.set(100.0 * double(i) / double(conversations.size()), [&] {
            return QStringLiteral("%1/%2 conversations").arg(i).arg(conversations.size());
        });
        const TConversation& conversation = conversations[i];
        std::vector<TMessage> messages = store.messages(conversation.id);
        // The date filters drop messages outside the range; a conversation left empty is neither
        // written nor counted.
        if (since || until) {
            std::erase_if(messages, [&](const TMessage& m) {
                return (since && m.dateMs < *since) || (until && m.dateMs > *until);
            });
            if (messages.empty())
                continue;
        }
        const QString title = conversationTitle(conversation, names);
        if (format == QLatin1String("csv")) {
            // CSV files are named after the title. An existing file makes the name take ' (2)', '
            // (3)' and so on, so two conversations with one title do not overwrite each other.
            QString path = QDir(folder).filePath(safeFileName(title) + QStringLiteral(".csv"));
            for (int n = 2; QFileInfo::exists(path); ++n)
                path = QDir(folder).filePath(
                    QStringLiteral("%1 (%2).csv").arg(safeFileName(title)).arg(n));
            saveConversationCsv(path, conversation, messages, names);
        } else {
            // The HTML export counts the attachments it could not find, and the total is reported
            // once at the end.
            missing +=
                exportConversation(folder, title, conversation, messages, names, source).missing;
        }
        ++written;
    }
    progress.finish();
    warn(QStringLiteral("%1 conversations written to %2").arg(written).arg(folder));
    if (missing > 0)
        warn(QStringLiteral("%1 attachments are not in this backup").arg(missing));
    return ecDone;
}

int exportWechat(TBackupSession& session, const QCommandLineParser& parser, const TCommonOptions& o,
                 const QString& format, const QString& folder)
{
    if (parser.isSet(o.since) || parser.isSet(o.until))
        fail(ecBadUsage, QStringLiteral("--since and --until apply to messages only"));
    TRecordIndex& index = session.index();
    if (index.FWechatDbs.isEmpty())
        fail(ecBadUsage, QStringLiteral("This backup does not contain WeChat."));
    TStoredCopies& copies = session.copies();
    // The chat session looks up only the files of WeChat's folders.
    const QHash<QString, QString> wechatFiles =
        index.FRecordDict.below(u"Applications/com.tencent.xin");
    const QString wanted = parser.value(o.conversation);
    int written = 0;
    int found = 0;
    TChatSession::BuildHooks hooks;
    hooks.pumpEvents = [] {};
    hooks.showMessage = [](const QString& text) { warn(text); };
    // FWechatDbs and FWechatRoots are paired by position, and only pairs present in both lists are
    // used.
    for (qsizetype k = 0; k < index.FWechatDbs.size() && k < index.FWechatRoots.size(); ++k) {
        const QString& key = index.FWechatDbs.at(k);
        const QString& root = index.FWechatRoots.at(k);
        // mm is true when the database key is the stored copy of MM.sqlite under this root;
        // otherwise the chat session gets no main database path.
        const bool mm = wechatFiles.value(root + QStringLiteral("DB/MM.sqlite")) == key;
        // Several accounts: one folder each, named after the account's folder.
        QString target = folder;
        if (index.FWechatDbs.size() > 1) {
            // The root ends with '/', so its last section is empty and section -2 is the account's
            // folder: a root ending in 'X/' gives 'X'.
            target = QDir(folder).filePath(exportName(root.section(QLatin1Char('/'), -2, -2)));
            if (!QDir().mkpath(target))
                fail(ecPartly, QStringLiteral("cannot create the folder %1").arg(target));
        }
        // Each account gets its own working folder for the chat session.
        TWorkFolder work(QStringLiteral("chat"));
        TChatSession chat(mm ? copies.readableDatabase(key) : QString(), wechatFiles,
                          session.backupPath(), root, work.path());
        // The files and databases the chat session opens are read through the session's stored
        // copies.
        chat.setStoredCopyReader([&copies](const QString& Key) { return copies.readable(Key); });
        chat.setDatabaseReader(
            [&copies](const QString& Key) { return copies.readableDatabase(Key); });
        chat.setGroupFiles(&index.FWechatGroupFiles);
        chat.InitFriends();
        for (const auto& [name, reason] : chat.warnings())
            warn(QStringLiteral("%1: %2").arg(name, reason));
        std::vector<const TFriendInfo*> contacts;
        // Friends come first, then groups, then others, each filtered by --conversation when it is
        // given.
        for (const TFriendClass c :
             {TFriendClass::fcFriends, TFriendClass::fcGroups, TFriendClass::fcOthers})
            for (const TFriendInfo* f : chat.listed(c))
                if (wanted.isEmpty() || f->UsrName == wanted)
                    contacts.push_back(f);
        // found adds up over all accounts, so --conversation fails only when no account has that
        // contact.
        found += int(contacts.size());
        TProgress progress(QStringLiteral("Exporting"));
        for (size_t i = 0; i < contacts.size(); ++i) {
            if (g_interrupted)
                interrupted();
            progress.set(100.0 * double(i) / double(contacts.size()), [&] {
                return QStringLiteral("%1/%2 conversations").arg(i).arg(contacts.size());
            });
            const auto conversation = chat.openConversation(*contacts[i]);
            if (format == QLatin1String("csv"))
                exportConversationCsv(*conversation,
                                      conversationCsvPath(target, contacts[i]->DisplayName));
            else
                exportConversationFolder(chat, *conversation, target, hooks);
            ++written;
        }
    }
    if (!wanted.isEmpty() && found == 0)
        fail(ecBadUsage, QStringLiteral("no conversation %1 in this backup").arg(wanted));
    warn(QStringLiteral("%1 conversations written to %2").arg(written).arg(folder));
    return ecDone;
}

int exportTable(TBackupSession& session, TdmGlobal& dm, const QString& kind, const QString& format,
                const QString& folder)
{
    const TRecordIndex& index = session.index();
    QString db;
    QStringList statements;
    if (kind == QLatin1String("contacts")) {
        db = readableOrFail(session, index.FcontactsDbFile, QStringLiteral("contacts"));
        // vCard output is written in one piece from the address book; CSV output goes through the
        // statements below.
        if (format == QLatin1String("vcf")) {
            const QString path = QDir(folder).filePath(QStringLiteral("contacts.vcf"));
            writeFileReplacing(path, addressBookVCards(db));
            warn(QStringLiteral("written %1").arg(path));
            return ecDone;
        }
        statements = contactStatements();
    } else if (kind == QLatin1String("calls")) {
        // Names come from the address book where it can be read; the calls are shown without.
        const QString contacts = session.hasReadable(index.FcontactsDbFile)
                                     ? session.readableDatabase(index.FcontactsDbFile)
                                     : QString();
        // The call records database is used when it is readable, then the call history database.
        // When neither is readable, an unencrypted backup of iOS 13 or later gets its own
        // explanation.
        if (session.hasReadable(index.FcallRecordsDbFile)) {
            db = session.readableDatabase(index.FcallRecordsDbFile);
            statements = callRecordTableStatements(db, contacts);
        } else if (session.hasReadable(index.FcallHistoryDbFile)) {
            db = session.readableDatabase(index.FcallHistoryDbFile);
            statements = callHistoryStatements(contacts);
        } else if (session.callHistoryLeftOut()) {
            fail(ecBadUsage, QStringLiteral("This backup is not encrypted. iPhones with iOS 13 or "
                                            "later put their call history only into encrypted "
                                            "backups: make an encrypted backup to see it."));
        } else {
            fail(ecBadUsage, QStringLiteral("This backup does not contain the call history."));
        }
    } else {
        // The note store database is used when it is readable; otherwise the notes database must
        // be there.
        if (session.hasReadable(index.FnoteStoreDbFile)) {
            db = session.readableDatabase(index.FnoteStoreDbFile);
            statements = noteStoreTableStatements(db);
        } else {
            db = readableOrFail(session, index.FnotesDbFile, QStringLiteral("notes"));
            statements = notesStatements();
        }
    }
    // One CSV named after the kind, such as calls.csv.
    const QString path = QDir(folder).filePath(kind + QStringLiteral(".csv"));
    saveStatementsAsCsv(dm, db, statements, path);
    warn(QStringLiteral("written %1").arg(path));
    return ecDone;
}

int commandExport(const QStringList& arguments)
{
    TCommonOptions o;
    TCommand command(QStringLiteral("export"),
                     QStringLiteral("Writes one kind of personal data as the windows export it: "
                                    "messages and wechat as a folder per conversation (html) or "
                                    "a CSV per conversation; contacts as vCard or CSV; calls and "
                                    "notes as CSV; voicememos and photos as their files, with "
                                    "the catalog's dates."));
    command.positional(QStringLiteral("KIND"),
                       QStringLiteral("messages, wechat, contacts, calls, notes, voicememos or "
                                      "photos."));
    command.positional(QStringLiteral("OUTDIR"), QStringLiteral("Where the export goes."));
    for (const QCommandLineOption* option :
         {&o.root, &o.passwordFile, &o.format, &o.since, &o.until, &o.conversation})
        command.add(*option);
    const QStringList args = command.parse(arguments, 3, 3);
    QCommandLineParser& parser = command.parser();
    const QString kind = args[1];
    // The first format of each kind is its default. An empty list means the files are copied as
    // they are, so any --format is rejected.
    const QHash<QString, QStringList> formats{
        {QStringLiteral("messages"), {QStringLiteral("html"), QStringLiteral("csv")}},
        {QStringLiteral("wechat"), {QStringLiteral("html"), QStringLiteral("csv")}},
        {QStringLiteral("contacts"), {QStringLiteral("vcf"), QStringLiteral("csv")}},
        {QStringLiteral("calls"), {QStringLiteral("csv")}},
        {QStringLiteral("notes"), {QStringLiteral("csv")}},
        {QStringLiteral("voicememos"), {}},
        {QStringLiteral("photos"), {}},
    };
    if (!formats.contains(kind))
        fail(ecBadUsage, QStringLiteral("%1: not a kind of data (messages, wechat, contacts, "
                                        "calls, notes, voicememos, photos)")
                             .arg(kind));
    const QStringList offered = formats.value(kind);
    // value(0) gives an empty format for voicememos and photos.
    QString format = offered.value(0);
    if (parser.isSet(o.format)) {
        format = parser.value(o.format);
        if (!offered.contains(format))
            fail(ecBadUsage,
                 offered.isEmpty()
                     ? QStringLiteral("%1 are written as their files: no --format").arg(kind)
                     : QStringLiteral("%1 are written as %2, not %3")
                           .arg(kind, offered.join(QStringLiteral(" or ")), format));
    }
    // The options are checked before the backup is loaded, so a usage error never asks for a
    // password.
    if ((parser.isSet(o.since) || parser.isSet(o.until)) && kind != QLatin1String("messages") &&
        kind != QLatin1String("wechat"))
        fail(ecBadUsage, QStringLiteral("--since and --until apply to messages only"));
    if (parser.isSet(o.conversation) && kind != QLatin1String("messages") &&
        kind != QLatin1String("wechat"))
        fail(ecBadUsage, QStringLiteral("--conversation applies to messages and wechat only"));

    TdmGlobal dm;
    TBackupSession session(dm);
    openBackup(session, args[0], parser, o);
    const QString folder = outputFolder(args[2], session);
    // Any Error during the export ends the command as partly done, since some output may already
    // have been written.
    try {
        if (kind == QLatin1String("messages"))
            return exportMessages(session, parser, o, format, folder);
        if (kind == QLatin1String("wechat"))
            return exportWechat(session, parser, o, format, folder);
        if (kind == QLatin1String("voicememos") || kind == QLatin1String("photos")) {
            std::vector<TExportFile> list;
            int keyless = 0;
            const QString exportPath = folder + QLatin1Char('/');
            if (kind == QLatin1String("photos")) {
                if (!session.collectCameraRoll(exportPath, list, keyless))
                    fail(ecBadUsage, QStringLiteral("This backup does not contain a camera roll."));
            } else {
                QStringList captions;
                const auto found = session.collectRecordings(
                    exportPath, list, captions, keyless, [](const QString& text) { warn(text); });
                if (!found.folder && !found.voiceMemos)
                    fail(ecBadUsage,
                         QStringLiteral("This backup does not contain the voice memos."));
            }
            // Runs before the path check, so the renamed destinations are the ones that get
            // checked.
            separateDestinations(list);
            QStringList skipped;
            if (keyless > 0)
                skipped << QStringLiteral("%1 files: the backup holds no usable key for them")
                               .arg(keyless);
            // The names come from the backup: none may lead out of the folder.
            std::erase_if(list, [&](const TExportFile& file) {
                // A destination must lie inside the folder and must not be the folder itself;
                // cleanPath makes 'out/' and 'out' compare equal.
                if (isInsideFolder(file.dstFile, folder) &&
                    QDir::cleanPath(file.dstFile) != QDir::cleanPath(folder))
                    return false;
                skipped
                    << QStringLiteral("%1 (its path leads out of the folder)").arg(file.dstFile);
                return true;
            });
            return copyFiles(std::move(list), session, folder, skipped);
        }
        // What remains here are contacts, calls and notes.
        return exportTable(session, dm, kind, format, folder);
    } catch (const Error& e) {
        fail(ecPartly, e.message());
    }
}

// The command names that isCommandLineCall recognizes; the help and version flags are checked
// separately.
const QStringList kCommands{QStringLiteral("list"), QStringLiteral("info"), QStringLiteral("ls"),
                            QStringLiteral("extract"), QStringLiteral("export")};

} // namespace

QString commandLineUsage()
{
    return QStringLiteral(
        "Usage: ferrowick [FOLDER]\n"
        "       ferrowick COMMAND [OPTIONS] ...\n"
        "\n"
        "Reads iPhone backups made by iTunes. Without a command the window opens (on the backup\n"
        "in FOLDER when one is given).\n"
        "\n"
        "Commands:\n"
        "  list [--root DIR] [--json]                  the backups in the default folder\n"
        "  info BACKUP [--json]                        one backup's description\n"
        "  ls BACKUP [--domain D] [--json] [GLOB...]   the files of a backup\n"
        "  extract BACKUP OUTDIR [--domain D] [GLOB...]\n"
        "                                              copies files out under their tree paths\n"
        "  export BACKUP KIND OUTDIR [--format F] [--since DATE] [--until DATE]\n"
        "                            [--conversation ID]\n"
        "                                              KIND: messages, wechat, contacts, calls,\n"
        "                                              notes, voicememos, photos\n"
        "\n"
        "BACKUP is a backup folder or the id (folder name) of one in the default folder\n"
        "(~/.local/share/Apple Computer/MobileSync/Backup) or in --root DIR.\n"
        "An encrypted backup's password is read from --password-file FILE, else from the\n"
        "environment variable FERROWICK_PASSWORD, else asked on the terminal without echo.\n"
        "\n"
        "Exit codes: 0 done, 1 partly done (what was skipped is named on stderr), 2 bad usage\n"
        "or a missing or unreadable backup, 3 wrong password, 130 interrupted.\n"
        "\n"
        "  -h, --help      this text; COMMAND --help: the command's options\n"
        "  -v, --version   the program's version\n");
}

// arguments[0] is the program. Only a known command, or a help or version flag, as the first
// argument selects the command line, so 'ferrowick FOLDER' still opens the window.
bool isCommandLineCall(const QStringList& arguments)
{
    if (arguments.size() < 2)
        return false;
    const QString& first = arguments.at(1);
    return kCommands.contains(first) || first == QLatin1String("--help") ||
           first == QLatin1String("-h") || first == QLatin1String("--version") ||
           first == QLatin1String("-v") || first == QLatin1String("help");
}

int runCommandLine(const QStringList& arguments)
{
    // Cleared first, so a flag left from an earlier run does not end this one at once.
    g_interrupted = false;
    catchInterrupts();
    const QString first = arguments.value(1);
    int code = ecDone;
    try {
        if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
            say(QStringLiteral("ferrowick %1").arg(QLatin1String(FERROWICK_VERSION)));
        } else if (first == QLatin1String("list")) {
            code = commandList(arguments);
        } else if (first == QLatin1String("info")) {
            code = commandInfo(arguments);
        } else if (first == QLatin1String("ls")) {
            code = commandLs(arguments);
        } else if (first == QLatin1String("extract")) {
            code = commandExtract(arguments);
        } else if (first == QLatin1String("export")) {
            code = commandExport(arguments);
        } else if (first == QLatin1String("--help") || first == QLatin1String("-h") ||
                   first == QLatin1String("help")) {
            // Help that was asked for goes to stdout with exit code 0; an unknown first argument
            // prints the same text to stderr with ecBadUsage.
            print(stdout, commandLineUsage());
        } else {
            print(stderr, commandLineUsage());
            code = ecBadUsage;
        }
    } catch (const Failure& failure) {
        // A Failure with ecDone (help) is printed to stdout and any other to stderr. A missing
        // final newline is added, and an empty message prints nothing.
        code = failure.code;
        if (!failure.message.isEmpty())
            print(code == ecDone ? stdout : stderr, failure.message.endsWith(QLatin1Char('\n'))
                                                        ? failure.message
                                                        : failure.message + QLatin1Char('\n'));
    } catch (const Error& e) {
        // An Error that no command caught is reported as bad usage.
        code = ecBadUsage;
        warn(e.message());
    }
    // stdout is written with fwrite throughout and flushed here, once, after the command has
    // finished.
    std::fflush(stdout);
    // Decrypted and copied files go with the sessions above; the folder itself goes here.
    TWorkFolder::removeAll();
    return code;
}
