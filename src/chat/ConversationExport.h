#pragma once

#include "chat/ConversationSource.h"

#include <QString>

#include <functional>
#include <vector>

class QIODevice;

// A conversation of any source saved for reading outside the program, as the Messages export
// does: a folder with a self-contained page, the media beside it and a CSV.

// How an export gets at the media's stored copies, by catalog Key.
struct TMediaAccess
{
    // Whether Key's file can be read (its stored copy is there and, encrypted, its key).
    std::function<bool(const QString& key)> available;
    // Writes Key's content to out. Throws Error.
    std::function<void(const QString& key, QIODevice& out)> writeContent;
};

// The CSV: Date (local time), From, Text, Media (names joined with "; "); one line per entry,
// oldest first. Throws Error naming path.
void saveEntriesCsv(const QString& path, const std::vector<TChatEntry>& entries);

struct TEntriesExport
{
    QString folder;  // the folder made for it
    int written = 0; // media files copied
    int missing = 0; // media the backup does not hold
};

// Makes a new folder below parent named after the conversation holding messages.html (style,
// entries, pictures and files linked from the "media" folder beside it), messages.csv and the
// media. Every file is written beside its place and renamed when complete. Throws Error on the
// first failure. range, when given, says under the page's title which dates the entries are of.
TEntriesExport exportEntries(const QString& parent, const TSourceConversation& conversation,
                             const std::vector<TChatEntry>& entries, const TMediaAccess& access,
                             const QString& range = QString());
