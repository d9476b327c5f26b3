#pragma once

#include <QStringList>

// The program's command line: `ferrowick COMMAND ...` reads a backup without any window (list,
// info, ls, extract, export), and `--help` and `--version` answer at once. Needs only a
// QCoreApplication: no display, no GUI platform.

// Exit codes of the commands.
enum TExitCode : int
{
    ecDone = 0,          // everything done
    ecPartly = 1,        // partly done: some files skipped or a write failed; named on stderr
    ecBadUsage = 2,      // bad usage, or the backup is missing or cannot be read
    ecWrongPassword = 3, // the password given does not open the backup
    ecInterrupted = 130, // stopped by SIGINT or SIGTERM; nothing partial left behind
};

// Whether the arguments (argv[1] on) ask for the command line rather than the window: a
// command name, --help/-h or --version/-v first.
bool isCommandLineCall(const QStringList& arguments);

// Runs the command line; arguments are the program's own, argv[0] first. Prints results on
// stdout, progress and failures on stderr, and returns the exit code. A QCoreApplication must
// exist.
int runCommandLine(const QStringList& arguments);

// What `ferrowick --help` prints, also for `ferrowick FOLDER` given a bad option.
QString commandLineUsage();
