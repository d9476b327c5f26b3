/*
 * Builds the HTML of the chat history page from string templates and writes it out. Message
 * helpers fill placeholders such as %REPLACE% in the templates, escape text taken from payloads
 * with htmlEscape, and read XML payloads through pugixml, while messageEntry wraps a header and
 * its content into the page's two columns. ChatPageWriter keeps each entry already encoded as the
 * file's UTF-8 bytes with CR LF line ends, and save() writes them between the head and tail cut
 * from kPageBody. chatPageShell puts the same style and entries into the page a view loads,
 * together with its paging script. Link schemes in the media templates are swapped for another
 * prefix only when a different one is passed.
 */
#include "chat/ChatPage.h"

#include "app/Language.h"
#include "chat/ChatStyle.h"
#include "chat/FriendInfo.h"
#include "chat/PagedView.h"
#include "util/Error.h"

#include <QSaveFile>
#include <QUrl>

#include <pugixml.hpp>

namespace {

// Placeholders in the templates. fill() and QString::replace put the value at every occurrence, so
// kVideoBlock, which names %REPLACE% three times, gets the video name three times.
const QString kReplace = QStringLiteral("%REPLACE%");
const QString kReplaceName = QStringLiteral("%REPLACE_NAME%");
const QString kReplaceWidth = QStringLiteral("%REPLACE_WIDTH%");

// A column div wraps either the header or the bubble. The tabs and CR LF pairs are part of the
// page file's text, and appendFileLines later makes every line end CR LF.
const QString kLeftColumn =
    QStringLiteral("\t<div class=\"leftd\">\r\n\t\t%REPLACE%\r\n\t</div>\r\n");
const QString kLeftHeader =
    QStringLiteral("<div class=\"leftimg\">\r\n\t\t\t%REPLACE%\r\n\t\t</div>\r\n");
const QString kLeftBubble =
    QStringLiteral("<div class=\"speech left\">\r\n\t\t\t%REPLACE%\r\n\t\t</div>");
// The bubble's class attribute exactly as kLeftBubble and kRightBubble write it. messageEntry
// swaps it for the centred form, so the two texts must stay identical.
const QString kLeftClass = QStringLiteral("class=\"speech left\"");
const QString kLeftClassCentred = QStringLiteral("class=\"speech left\" align=\"center\"");
const QString kRightColumn =
    QStringLiteral("\t<div class=\"rightd\">\r\n\t\t%REPLACE%\r\n\t</div>\r\n");
const QString kRightHeader =
    QStringLiteral("<div class=\"rightimg\">\r\n\t\t\t%REPLACE%\r\n\t\t</div>\r\n");
const QString kRightBubble =
    QStringLiteral("<div class=\"speech right\">\r\n\t\t\t%REPLACE%\r\n\t\t</div>");
const QString kRightClass = QStringLiteral("class=\"speech right\"");
const QString kRightClassCentred = QStringLiteral("class=\"speech right\" align=\"center\"");

// Opening of a thumbnail tag. The escaped file path follows it inside src, and one of the
// thumbnail end strings then closes both the attribute and the tag.
const QString kThumbStart =
    QStringLiteral("<IMG style=\"cursor:hand;max-width:150px;max-height:150px\" src=\"");
const QString kImageThumbEnd = QStringLiteral(
    "\" onclick=\"location.href='image://%REPLACE_NAME%';\" style=\"cursor: pointer;\">");
// The play icon sits over the thumbnail: its class must name the play-button rule, and the
// thumbnail's tag closes once, or a stray ">" shows below the picture.
const QString kVideoBlock = QStringLiteral(
    "<div class=\"block\" onclick=\"location.href='video://%REPLACE%';\" style=\"cursor: "
    "pointer;\"><span class=\"play-button\" onclick=\"location.href='video://%REPLACE%';\" "
    "style=\"cursor: pointer;\"><span onclick=\"location.href='video://%REPLACE%';\" "
    "style=\"cursor: pointer;\"></span></span></div>\r\n");
const QString kVideoThumbEnd = QStringLiteral(
    "\" onclick=\"location.href='video://%REPLACE_NAME%';\" style=\"cursor: pointer;\">");

// Voice pieces: a length label, a three-part sound icon and a bar. Left is used for received
// messages and right for sent ones.
const QString kVoiceLenLeft =
    QStringLiteral("\t\t<div class=\"audio_len left\">%REPLACE%</div>\r\n");
const QString kVoiceLenRight =
    QStringLiteral("\t\t<div class=\"audio_len right\">%REPLACE%</div>\r\n");
const QString kVoiceIconLeft = QStringLiteral(
    "\t\t<div class=\"sound_block left\" onclick=\"location.href='audio://%REPLACE_NAME%';\" "
    "style=\"cursor: pointer;\">\r\n\t\t\t<div id=\"sound1\" class=\"sound1 "
    "left\"></div>\r\n\t\t\t<div "
    "id=\"sound2\" class=\"sound2 left\"></div>\r\n\t\t\t<div id=\"sound3\" class=\"sound3 "
    "left\"></div>\r\n\t\t</div>\r\n");
const QString kVoiceIconRight = QStringLiteral(
    "\t\t<div class=\"sound_block right\" onclick=\"location.href='audio://%REPLACE_NAME%';\" "
    "style=\"cursor: pointer;\">\r\n\t\t\t<div id=\"sound1\" class=\"sound1 "
    "right\"></div>\r\n\t\t\t<div "
    "id=\"sound2\" class=\"sound2 right\"></div>\r\n\t\t\t<div id=\"sound3\" class=\"sound3 "
    "right\"></div>\r\n\t\t</div>\r\n");
// %REPLACE_WIDTH% takes the pixel count from voiceWidth, for example 110 for a 5-second message.
const QString kVoiceBarLeft =
    QStringLiteral("\t\t<div class=\"speech left audio\" style=\"width:%REPLACE_WIDTH%px\" "
                   "onclick=\"location.href='audio://%REPLACE_NAME%';\" style=\"cursor: "
                   "pointer;\">&nbsp;&nbsp;&nbsp;&nbsp;</div>\r\n");
const QString kVoiceBarRight =
    QStringLiteral("\t\t<div class=\"speech right audio\" style=\"width:%REPLACE_WIDTH%px\" "
                   "onclick=\"location.href='audio://%REPLACE_NAME%';\" style=\"cursor: "
                   "pointer;\">&nbsp;&nbsp;&nbsp;&nbsp;</div>\r\n");

// QString::arg fills %1 to %3 with the escaped address, title and description. The form without an
// address takes only title and description.
const QString kLinkWithAddress = QStringLiteral(
    "分享链接：<a href=\"%1\" target=\"_blank\">%2</br><a style=\"color:#888\">%3</a></a>");
const QString kLinkWithoutAddress =
    QStringLiteral("分享链接：<a>%1</br><a style=\"color:#888\">%2</a></a>");
// Shown in place of a shared link whose payload type is 17.
const QString kLiveLocation = QStringLiteral("<a style=\"color:#888\"> 实时位置信息... </a>");
// %1:%2:%3 are hours, minutes and seconds, with no zero padding.
const QString kCall = QStringLiteral("<a style=\"color:#888\">通话时长：%1:%2:%3</a>");
// pageFrame and chatPageShell split this at %REPLACE% into the part before the entries and the
// part after them.
const QString kPageBody =
    QStringLiteral("<body oncontextmenu=\"return false;\">\r\n%REPLACE%</body>\r\n");

// The template is taken by value, so the constant is left untouched and the filled copy is
// returned.
QString fill(QString templ, const QString& placeholder, const QString& value)
{
    return templ.replace(placeholder, value);
}

// An integer as Delphi's StrToInt reads it; anything else is a failure of the build.
int toInteger(const QString& text)
{
    // A failed conversion fails, and so does any surrounding whitespace: " 12" converts, but it is
    // rejected because trimming changed it.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || text.trimmed() != text)
        throw Error(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

// All text below a node, as an XML DOM's text property gives it.
QString nodeText(const pugi::xml_node& node)
{
    // Text is gathered as the UTF-8 bytes pugixml hands out and decoded once at the end.
    QByteArray text;
    struct Collect : pugi::xml_tree_walker
    {
        QByteArray* out;
        bool for_each(pugi::xml_node& n) override
        {
            // Only character data counts. Element names, attributes and comments add nothing, so
            // <a>x<b>y</b></a> gives xy.
            if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
                out->append(n.value());
            return true;
        }
    } walker;
    walker.out = &text;
    // traverse visits only the nodes below node, so a text node passed in directly is handled
    // here. The cast is needed because traverse is not a const member.
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        text = node.value();
    else
        const_cast<pugi::xml_node&>(node).traverse(walker);
    return QString::fromUtf8(text);
}

// Loads a payload; reports a parse failure and returns false, leaving doc empty.
bool loadPayload(pugi::xml_document& doc, const QString& xml, const PayloadFailure& failure)
{
    // Resetting first means no tree from an earlier load survives. The QString goes to the parser
    // as UTF-8 bytes.
    doc.reset();
    const QByteArray bytes = xml.toUtf8();
    const pugi::xml_parse_result result = doc.load_buffer(bytes.constData(), size_t(bytes.size()));
    if (result)
        return true;
    // After a failure the document is reset again, so it stays empty whatever the parser left in
    // it.
    doc.reset();
    // Without a callback the error is dropped. The offset counts bytes into the UTF-8 buffer.
    if (failure)
        failure(QStringLiteral("Invalid XML payload: %1 (at offset %2)")
                    .arg(QString::fromUtf8(result.description()))
                    .arg(qint64(result.offset)));
    return false;
}

// The text of the first node matching xpath below the document element, or empty.
QString selectText(const pugi::xml_document& doc, const char* xpath)
{
    // A document with no element, such as one left empty by loadPayload, yields empty text.
    const pugi::xml_node root = doc.document_element();
    if (!root)
        return {};
    // The document element is the context, and "//type" still matches a type element at any depth.
    const pugi::xpath_node found = root.select_node(xpath);
    return found ? nodeText(found.node()) : QString();
}

} // namespace

// Works in one pass, and the reserve allows an eighth more for the longer entity forms. Example:
// a<b & 'c' becomes a&lt;b &amp; &#39;c&#39;.
QString htmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

int voiceSeconds(const QString& message)
{
    static const QString key = QStringLiteral("voicelength=\"");
    // The first voicelength=" in the message is used, wherever it stands.
    const qsizetype at = message.indexOf(key);
    if (at < 0)
        throw Error(QStringLiteral("voice message without voicelength"));
    const qsizetype from = at + key.size();
    // With no closing quote, the rest of the message is read as the number, which toInteger
    // rejects unless it is an integer.
    const qsizetype to = message.indexOf(QLatin1Char('"'), from);
    const int ms = toInteger(message.mid(from, to < 0 ? -1 : to - from));
    // Worked numbers: 2499 ms gives 2 + 499/500 = 2 seconds, and 2500 ms gives 2 + 1 = 3.
    return ms / 1000 + (ms % 1000) / 500;
}

int voiceWidth(int seconds)
{
    // For example, 5 seconds give 110 px, and from 13 seconds on the width stays at 190.
    return std::min(seconds * 10 + 60, 190);
}

namespace {

// The templates name the view's schemes; an exported page links its files instead. Only the
// templates' own text holds the scheme: the names filled in are ours.
QString withLinks(QString html, const char* scheme, const QString& linkPrefix)
{
    if (linkPrefix != QLatin1String(scheme))
        html.replace(QLatin1String(scheme), htmlEscape(linkPrefix));
    return html;
}

} // namespace

QString imageMessageHtml(const QString& thumbCopy, const QString& imageName,
                         const QString& linkPrefix)
{
    // The scheme is swapped while %REPLACE_NAME% still stands in the text, and only then is the
    // image name filled in.
    return fill(withLinks(kThumbStart + htmlEscape(thumbCopy) + kImageThumbEnd, "image://",
                          linkPrefix),
                kReplaceName, imageName);
}

QString videoMessageHtml(const QString& thumbCopy, const QString& videoName,
                         const QString& linkPrefix)
{
    const QString block = fill(kVideoBlock, kReplace, videoName);
    return fill(withLinks(block + kThumbStart + htmlEscape(thumbCopy) + kVideoThumbEnd,
                          "video://", linkPrefix),
                kReplaceName, videoName);
}

QString unsupportedPictureHtml(const QString& target, bool inView)
{
    // Translations go into the markup too, so they are escaped like any other text.
    const QString label = htmlEscape(translateMessage(QStringLiteral("Unsupported picture")));
    const QString action = htmlEscape(translateMessage(QStringLiteral("Save")));
    const QString link =
        inView ? QStringLiteral("<a style=\"cursor: pointer; text-decoration: underline\" "
                                "onclick=\"location.href='save://%1';\">%2</a>")
                     .arg(htmlEscape(target), action)
               : QStringLiteral("<a href=\"%1\">%2</a>").arg(htmlEscape(target), action);
    return QStringLiteral("<a style=\"color:#888\">%1</a> %2").arg(label, link);
}

QString voiceMessageHtml(bool sent, std::optional<int> seconds, const QString& playName,
                         const QString& linkPrefix)
{
    // A double quote after the number marks seconds, so 7 shows as 7".
    const QString lengthText = seconds ? QString::number(*seconds) + QLatin1Char('"') : QString();
    // The three templates are joined first, so that one withLinks call and one replace per
    // placeholder cover the icon and the bar alike.
    QString c = sent ? fill(kVoiceLenRight, kReplace, lengthText) + kVoiceIconRight + kVoiceBarRight
                     : fill(kVoiceLenLeft, kReplace, lengthText) + kVoiceIconLeft + kVoiceBarLeft;
    c = withLinks(c, "audio://", linkPrefix);
    // An unknown length counts as 0 seconds, which gives the 60 px bar.
    c.replace(kReplaceWidth, QString::number(voiceWidth(seconds.value_or(0))));
    c.replace(kReplaceName, playName);
    return c;
}

QString sharedLinkHtml(const QString& message, const PayloadFailure& failure, QString* linked)
{
    // Anything before "<msg>" is dropped so that parsing starts at the payload. Without the tag,
    // the whole message is tried.
    const qsizetype msg = message.indexOf(QLatin1String("<msg>"));
    const QString x = msg >= 0 ? message.mid(msg) : message;
    pugi::xml_document doc;
    QString kind, title, des, url;
    // If parsing fails, all four fields stay empty, which leads to the form without an address.
    if (loadPayload(doc, x, failure)) {
        kind = selectText(doc, "//type");
        title = selectText(doc, "//title");
        des = selectText(doc, "//des");
        url = selectText(doc, "//url");
    }
    // Type 17 gets the fixed notice and no link, whatever url it holds.
    if (kind == QLatin1String("17"))
        return kLiveLocation;
    // The address must be non-empty after trimControls, accepted by QUrl, and use http or https in
    // any case. Other schemes, such as file:, fall through to the form without an address.
    const QString address = trimControls(url);
    const QUrl parsed(address);
    const QString scheme = parsed.scheme().toLower();
    if (!address.isEmpty() && parsed.isValid() &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https"))) {
        // The caller receives the trimmed address, while the href holds the escaped url as the
        // payload gives it.
        if (linked)
            *linked = address;
        return kLinkWithAddress.arg(htmlEscape(url), htmlEscape(title), htmlEscape(des));
    }
    return kLinkWithoutAddress.arg(htmlEscape(title), htmlEscape(des));
}

QString payloadField(const QString& message, const char* xpath)
{
    const qsizetype msg = message.indexOf(QLatin1String("<msg>"));
    pugi::xml_document doc;
    // An empty callback is passed, so a parse failure is not reported and the answer is simply
    // empty.
    if (!loadPayload(doc, msg >= 0 ? message.mid(msg) : message, {}))
        return {};
    return selectText(doc, xpath);
}

QString callHtml(const QString& message, const PayloadFailure& failure)
{
    pugi::xml_document doc;
    QString d;
    // The whole message is parsed here, with no cut at "<msg>".
    if (loadPayload(doc, message, failure))
        d = selectText(doc, "//duration");
    // A missing or empty duration counts as 0 seconds.
    if (d.isEmpty())
        d = QStringLiteral("0");
    int secs = 0;
    try {
        secs = toInteger(d);
    } catch (const Error& e) {
        // One unreadable call does not end the conversation: it shows as 0:0:0.
        if (failure)
            failure(QStringLiteral("Unreadable call duration: %1").arg(e.message()));
    }
    // Example: 3725 seconds give h = 1, mi = 62 - 60 = 2 and s = 3725 - 3600 - 120 = 5, shown as
    // 1:2:5.
    const int h = secs / 3600;
    const int mi = secs / 60 - h * 60;
    const int s = secs - h * 3600 - mi * 60;
    return kCall.arg(h).arg(mi).arg(s);
}

QString messageEntry(bool sent, int type, const QString& header, const QString& content)
{
    const QString& column = sent ? kRightColumn : kLeftColumn;
    QString bubble;
    // Type 34 skips the bubble templates entirely, so the centring below never applies to it.
    if (type == 34) {
        bubble = content;
    } else {
        bubble = fill(sent ? kRightBubble : kLeftBubble, kReplace, content);
        if (type == 3 || type == 43) {
            // Only the template's own class attribute: the content was placed first, but the
            // escaped text cannot hold a raw quote, so no message text can match it.
            bubble.replace(sent ? kRightClass : kLeftClass,
                           sent ? kRightClassCentred : kLeftClassCentred);
        }
    }
    // Two columns of the sender's side: the first holds the header inside its header div, and the
    // second holds the bubble.
    return fill(column, kReplace, fill(sent ? kRightHeader : kLeftHeader, kReplace, header)) +
           fill(column, kReplace, bubble);
}

// Works on UTF-8 bytes. CR and LF are single bytes that never occur inside a multi-byte character,
// so a byte scan is enough.
void appendFileLines(QByteArray& out, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    const char* p = utf8.constData();
    const qsizetype n = utf8.size();
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c != '\r' && c != '\n')
            continue;
        out.append(p + lineStart, i - lineStart);
        out.append("\r\n", 2);
        // CR followed by LF is one line end, so the LF is skipped, and a lone CR or LF also
        // becomes CR LF. Example: a\r\nb\rc\n gives a\r\nb\r\nc\r\n.
        if (c == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        lineStart = i + 1;
    }
    // Text after the last line end gets its own CR LF. Empty text appends nothing.
    if (lineStart < n) {
        out.append(p + lineStart, n - lineStart);
        out.append("\r\n", 2);
    }
}

void ChatPageWriter::addEntry(const QString& entry)
{
    // Each entry ends with CR LF, so no line end is split between two entries.
    appendFileLines(m_entries, entry + QLatin1String("\r\n"));
    // m_count counts entries, not lines, and isEmpty reads it.
    ++m_count;
}

QByteArray ChatPageWriter::encodeEntry(const QString& entry)
{
    QByteArray out;
    // Produces the same bytes addEntry appends, so entries encoded ahead of time can go to the
    // static save unchanged.
    appendFileLines(out, entry + QLatin1String("\r\n"));
    return out;
}

namespace {

// QSaveFile writes to a temporary file and replaces path only on commit, so a failed write leaves
// any earlier file as it was. Writing stops at the first short write.
void writeFile(const QString& path, const std::vector<const QByteArray*>& parts)
{
    QSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    for (const QByteArray* part : parts)
        ok = ok && file.write(*part) == part->size();
    if (!ok || !file.commit())
        throw Error(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

// The page's head and tail around its entries, as the file holds them.
std::pair<QByteArray, QByteArray> pageFrame()
{
    // head holds the byte-order mark, the style block and the body's opening tag. tail holds the
    // closing body tag. Both already have the file's line ends.
    const qsizetype split = kPageBody.indexOf(kReplace);
    QByteArray head("\xEF\xBB\xBF");
    appendFileLines(head, chatStyleBlock() + kPageBody.left(split));
    QByteArray tail;
    appendFileLines(tail, kPageBody.mid(split + kReplace.size()));
    return {head, tail};
}

} // namespace

void ChatPageWriter::save(const QString& path) const
{
    const auto [head, tail] = pageFrame();
    // The entries are only pointed to while writing, never joined with the frame into one buffer.
    writeFile(path, {&head, &m_entries, &tail});
}

void ChatPageWriter::save(const QString& path, const std::vector<QByteArray>& entries)
{
    const auto [head, tail] = pageFrame();
    // Pointers only: the caller's entries are written in order without being copied together.
    std::vector<const QByteArray*> parts{&head};
    parts.reserve(entries.size() + 2);
    for (const QByteArray& entry : entries)
        parts.push_back(&entry);
    parts.push_back(&tail);
    writeFile(path, parts);
}

void appendViewEntry(QByteArray& out, const QByteArray& entry)
{
    // Raw bytes are appended: entry is not escaped or re-encoded here, so it must already be the
    // file's UTF-8.
    out += "<div class=\"e\">";
    out += entry;
    out += "</div>";
}

QByteArray chatPageShell(const QByteArray& newestEntries, int first, int total,
                         const QString& rangeUrl, const QString& scheme, int page, int keep,
                         int last, int target, bool highlight)
{
    // The paging settings are passed on as given. Entries are found as the direct children of the
    // list that have class e.
    TPagedViewScript view;
    view.first = first;
    view.last = last;
    view.total = total;
    view.target = target;
    view.highlight = highlight;
    view.rangeUrl = rangeUrl;
    view.entrySelector = QStringLiteral(":scope > .e");
    view.page = page;
    view.keep = keep;
    // No doctype, as the page file has none: the same quirks, the same layout.
    const qsizetype split = kPageBody.indexOf(kReplace);
    // The policy names scheme twice, once for pictures and once for fetched ranges. Apart from
    // inline style and script, everything else is blocked. No byte-order mark is written; the meta
    // tag declares UTF-8.
    QByteArray out = QStringLiteral(
                         "<meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
                         "content=\"default-src 'none'; img-src %1:; connect-src %1:; style-src "
                         "'unsafe-inline'; script-src 'unsafe-inline'\">\r\n")
                         .arg(scheme)
                         .toUtf8();
    appendFileLines(out, chatStyleBlock() + kPageBody.left(split));
    // The list holds the loading notice first and the newest entries after it. The script comes
    // after the list, so the list exists when the script runs.
    out += "<style>.e{display:contents}#more{clear:both;text-align:center;color:#888;"
           "font-size:12px;padding:8px}</style><div id=\"list\"><div id=\"more\">";
    // The notice is translated and escaped like every other text placed in the page.
    out += htmlEscape(translateMessage(QStringLiteral("Loading older messages…"))).toUtf8();
    out += "</div>\r\n";
    out += newestEntries;
    out += "</div><script>";
    out += pagedViewScript(view).toUtf8();
    out += "</script>";
    appendFileLines(out, kPageBody.mid(split + kReplace.size()));
    return out;
}

QByteArray chatEmptyPage(const QString& hint)
{
    // The policy allows inline style only, so this page runs no script and loads nothing.
    return QStringLiteral("<!DOCTYPE html><meta charset=\"utf-8\"><meta "
                          "http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                          "style-src 'unsafe-inline'\"><style>body{margin:0;height:100vh;display:"
                          "flex;align-items:center;justify-content:center;font-family:sans-serif;"
                          "color:#888}</style><body><p id=\"empty\">%1</p></body>")
        .arg(htmlEscape(hint))
        .toUtf8();
}

void SaveTextToFile(const QString& text, const QString& path)
{
    QByteArray out("\xEF\xBB\xBF");
    // The reserve is only an estimate of the encoded size; the buffer still grows as needed.
    out.reserve(text.size() * 3 / 2 + 16);
    appendFileLines(out, text);
    writeFile(path, {&out});
}
