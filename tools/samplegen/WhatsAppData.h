#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class SampleBackup;

// A WhatsApp account as the app keeps it in its app-group container
// (AppDomainGroup-group.net.whatsapp.WhatsApp.shared): ChatStorage.sqlite and the media below
// Message/Media/. Two schema vintages:
//   Newer: media items named from their message (ZWAMESSAGE.ZMEDIAITEM), captions and
//     document names in ZWAMEDIAITEM.ZTITLE, stars (ZSTARRED) and replies (ZPARENTMESSAGE);
//   Older: none of those columns; media items point at their message (ZWAMEDIAITEM.ZMESSAGE).
// Chats:
//   1, with "8613800138000" (the address book's 伟 张; partner name "Wei WA"): a text with a web
//     and a javascript: address, a "<script>" text, a JPEG picture with a caption, an MP4 video,
//     an Opus voice note, a PDF document named "Report <2024>.pdf", a location, a contact card,
//     a reply to the picture, a deleted message, a WebP sticker, a picture the backup lacks and
//     a starred text;
//   2, group "<img src=x onerror=alert(1)> Family" (120363000000000001@g.us) with 伟 张, Zoë
//     (49301234567, in the address book), "14155550123" (push name "<b>Bob</b>", in no address
//     book) and "447700900123" (member contact name "Alice WA"): created, Bob joined, texts of
//     each, a reply, Alice left;
//   3, with "14155550123" (partner name "Bob WA"): two texts, and with withWal a third that
//     lives only in the -wal;
//   4, a chat without messages.
namespace whatsapp {

inline constexpr char kDomain[] = "AppDomainGroup-group.net.whatsapp.WhatsApp.shared";
inline constexpr char kDatabase[] = "ChatStorage.sqlite";

enum class Vintage
{
    Older,
    Newer
};

struct File
{
    QString path; // relative path in kDomain
    QByteArray content;
};

struct Sample
{
    QByteArray db;
    QByteArray wal;           // with withWal: the -wal holding the newest rows
    std::vector<File> files;  // the media the backup holds
    QStringList missingFiles; // media the database names but the backup lacks
};

// The text of the message that lives only in the -wal.
QString walOnlyText();

// The database of vintage and its media. Media are made with ffmpeg.
Sample chatStorage(Vintage vintage, bool withWal);

// One private chat (with "8613800138000") of count messages a minute apart, every 50th a
// JPEG picture, every 100th a reply to the one before.
Sample longChat(int count);

// Writes sample into backup under kDomain (the -wal and -shm beside the database when it has
// a -wal).
void addSample(SampleBackup& backup, const Sample& sample);
// The account of the demo backup: the newer vintage with rows in its -wal.
void addWhatsAppAccount(SampleBackup& backup);

} // namespace whatsapp
