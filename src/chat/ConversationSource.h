#pragma once

#include <QString>
#include <QStringList>

struct TSearchSink;

#include <vector>

// What a messenger's reader hands the shared conversation view, page and export: conversations
// and their entries in one form whatever app wrote them. Names are resolved by the source (the
// address book, the app's own names); texts are as stored and are escaped where they are shown.

enum class TMediaKind
{
    mkPicture,
    mkVideo,
    mkAudio,
    mkFile
};

// A file a message carries.
struct TEntryMedia
{
    TMediaKind kind = TMediaKind::mkFile;
    QString name;      // the name to show and to save under (no folders)
    QString key;       // the catalog Key of its stored copy; empty: the backup does not list it
    qint64 bytes = 0;  // as the app recorded it; 0 when unknown
    double seconds = 0; // voice and video length; 0 when unknown
    bool sticker = false;
};

// A reaction that still stands on a message.
struct TEntryReaction
{
    QString glyph; // the emoji shown
    QString who;   // display name; "Me" for the owner's
};

struct TChatEntry
{
    qint64 id = 0;      // the source's own row number
    qint64 dateMs = 0;  // Unix milliseconds, UTC; 0 when unknown
    bool fromMe = false;
    bool notice = false;  // a system event: text is its wording
    bool deleted = false; // the sender deleted it
    bool starred = false;
    bool edited = false;
    std::vector<TEntryReaction> reactions;
    QString sender; // display name of someone else's message; empty for the owner's
    QString text;   // the message text or a media caption; web addresses in it become links
    std::vector<TEntryMedia> media;
    // A reply: the quoted message's sender and text (or a word for its media).
    bool quotes = false;
    QString quoteSender;
    QString quoteText;
    // A shared location, shown as its label and coordinates with a map link.
    bool hasLocation = false;
    double latitude = 0;
    double longitude = 0;
    QString locationLabel;
    // A shared contact card, shown as a name and numbers.
    bool hasContact = false;
    QString contactName;
    QStringList contactNumbers;
};

struct TSourceConversation
{
    QString id;           // the source's own identifier
    QString title;        // for the list and the page
    QStringList members;  // display names of the other members
    bool isGroup = false;
    qint64 lastDateMs = 0; // Unix milliseconds, UTC; 0 when unknown
    int count = 0;         // entries
};

// A source of conversations. Each call reads the database again on a connection of its own;
// thread-safe (a source serialises its calls).
class TConversationSource
{
public:
    virtual ~TConversationSource() = default;

    // The app's name, for captions ("WhatsApp"), in the user's language.
    virtual QString appName() const = 0;
    // Every conversation with at least one entry, newest first. Throws Error.
    virtual std::vector<TSourceConversation> conversations() const = 0;
    // The entries of one conversation, oldest first. Throws Error.
    virtual std::vector<TChatEntry> entries(const QString& conversationId) const = 0;
    // Finds text in the entries of every conversation, matching as TSearchMatcher does; a hit
    // names the conversation by its id, the entry by its id, and the sender by display name
    // (empty for the owner's). Meant for a search worker: it reads row by row, holding no
    // conversation whole, and stops soon after sink is cancelled. Throws Error.
    virtual void search(const QString& text, const TSearchSink& sink) const = 0;
};
