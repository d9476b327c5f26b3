/*
 * Exercises the Messages renderer, page shell and export against hand-built conversations. The
 * helpers below build text messages and attachment records. Each test hands them to a
 * TMessagesRenderer along with the fixture's default-constructed contact names, then inspects the
 * HTML returned for single entries, ranges, event wording and links. Hostile bodies, group names
 * and senders must come out as text, wrapped only in the renderer's own elements, and the shell
 * must carry one nonce-tagged script. The export test writes a whole conversation into a temporary
 * folder and reads back its HTML, CSV and copied files, with initTestCase pinning TZ first so
 * rendered times are fixed.
 */
#include "chat/MessagesExport.h"
#include "chat/MessagesPage.h"
#include "util/Error.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

namespace {

// Builds a plain message for a row: the guid is "G" plus the row, and the date is a fixed base
// plus one minute per row, so rows 1 and 2 lie 60000 ms apart and messages sort by row. The
// service is always iMessage; the caller picks direction, sender and body.
TMessage text(qint64 row, bool fromMe, const QString& sender, const QString& body)
{
    TMessage m;
    m.rowId = row;
    m.guid = QStringLiteral("G%1").arg(row);
    m.dateMs = 1700000000000 + row * 60000;
    m.fromMe = fromMe;
    m.sender = sender;
    m.service = QStringLiteral("iMessage");
    m.text = body;
    return m;
}

// Builds an attachment whose media path ends in the given name, with a fixed size of 2048 bytes.
// That size is why the file-link check later matches only up to "(2" after the name.
TMessageAttachment attachment(const QString& name, const QString& mime)
{
    TMessageAttachment a;
    a.name = name;
    a.mimeType = mime;
    a.domain = QStringLiteral("MediaDomain");
    a.path = QStringLiteral("Library/SMS/Attachments/00/00/X/") + name;
    a.totalBytes = 2048;
    return a;
}

// The markup a renderer made, with the text of every element and attribute values as a user
// sees them: what matters is that no element came from the database.
QStringList tagsOf(const QString& html)
{
    // Matches '<' followed by a letter-led name, so closing tags, which start with "</", are not
    // collected.
    static const QRegularExpression tag(QStringLiteral(R"(<([A-Za-z][A-Za-z0-9]*))"));
    QStringList out;
    for (auto it = tag.globalMatch(html); it.hasNext();)
        out << it.next().captured(1).toLower();
    // Duplicates are removed and the list sorted, so tests compare the set of element kinds rather
    // than their count or order.
    out.removeDuplicates();
    out.sort();
    return out;
}

} // namespace

// QTest runs each private slot as a test; a slot ending in _data supplies the rows for the slot of
// the same name.
class TestMessagesPage final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hostileTextStaysText_data();
    void hostileTextStaysText();
    void onlyWebAddressesBecomeLinks_data();
    void onlyWebAddressesBecomeLinks();
    void attachmentsStandWhereTheTextMarksThem();
    void flaggedAttachmentWithoutRows_data();
    void flaggedAttachmentWithoutRows();
    void reactionsEditsAndUnsent();
    void groupEvents_data();
    void groupEvents();
    void rangesCoverEveryEntryOnce();
    void pageShellCarriesItsScriptOnly();
    void exportWritesFolderHtmlCsvAndFiles();

private:
    // Default-constructed and shared by every renderer here; the expected strings throughout show
    // senders as their raw handles.
    TContactNames m_names;
};

void TestMessagesPage::initTestCase()
{
    // Set before any test so times rendered from dateMs, such as the CSV's Date column, do not
    // depend on the host's zone.
    qputenv("TZ", "UTC");
}

void TestMessagesPage::hostileTextStaysText_data()
{
    // Each row puts markup-like text into the body, the group name and the sender at once, so one
    // entry covers every place the renderer writes user text.
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("groupName");
    QTest::addColumn<QString>("sender");
    QTest::newRow("script") << QStringLiteral("<script>alert(1)</script>")
                            << QStringLiteral("<script>x()</script>") << QStringLiteral("+1555");
    QTest::newRow("attribute break") << QStringLiteral("\"><img src=x onerror=alert(1)>")
                                     << QStringLiteral("' onmouseover='x") << QStringLiteral("<b>x");
    // Text that is already entity-escaped must stay literal and not be decoded into markup.
    QTest::newRow("entities") << QStringLiteral("&lt;script&gt; &amp;") << QStringLiteral("&amp;")
                              << QStringLiteral("a&b@example.com");
}

void TestMessagesPage::hostileTextStaysText()
{
    QFETCH(QString, body);
    QFETCH(QString, groupName);
    QFETCH(QString, sender);
    TConversation c;
    c.isGroup = true;
    c.displayName = groupName;
    std::vector<TMessage> messages{text(1, false, sender, body)};
    // The attachment name repeats the hostile body, because attachment names are written into the
    // entry as well.
    messages[0].attachments.push_back(attachment(body + QStringLiteral(".txt"), QString()));
    const TMessagesRenderer r(c, messages, m_names, {});
    const QString html = r.entry(0);
    // Only the renderer's own elements; the texts show as typed.
    QCOMPARE(tagsOf(html), QStringList({QStringLiteral("div"), QStringLiteral("span")}));
    // Parsing the HTML back and reading its plain text shows the escaping neither dropped nor
    // altered any character a user typed.
    QTextDocument doc;
    doc.setHtml(html);
    QVERIFY2(doc.toPlainText().contains(body), qPrintable(doc.toPlainText()));
    QVERIFY(doc.toPlainText().contains(sender));

    // Only the shell's own nonce-carrying script may appear, so any "<script" text leaking from
    // the title or entry would raise the count above one.
    const QString page = messagesPageShell(conversationTitle(c, m_names), html, 0, 1,
                                           QStringLiteral("ferrowick-messages://c/1/range"),
                                           QStringLiteral("n0nce"));
    QCOMPARE(page.count(QStringLiteral("<script")), 1);
    QVERIFY(page.contains(QStringLiteral("<script nonce=\"n0nce\">")));
    // The raw group name must not appear in the page. The "&amp;" row is exempt because its
    // escaped form, "&amp;amp;", still contains that text.
    QVERIFY(!page.contains(groupName) || groupName == QStringLiteral("&amp;"));
}

void TestMessagesPage::onlyWebAddressesBecomeLinks_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QStringList>("links"); // the href of each link, in order
    // The trailing dot stays out of the link while the query is kept; hrefs are compared after
    // &amp; is turned back into &.
    QTest::newRow("https with query and trailing dot")
        << QStringLiteral("see https://example.com/a?b=1&c=2.")
        << QStringList{QStringLiteral("https://example.com/a?b=1&c=2")};
    // Brackets are not part of an address, and the uppercase scheme and host are expected back in
    // lower case.
    QTest::newRow("two, in brackets")
        << QStringLiteral("(http://a.example) and HTTPS://B.example/x")
        << QStringList{QStringLiteral("http://a.example"), QStringLiteral("https://b.example/x")};
    // Only http and https become links; the javascript, ftp, file and mailto forms all stay plain
    // text.
    QTest::newRow("not web") << QStringLiteral("javascript:alert(1) ftp://x.example file:///etc/passwd mailto:a@b")
                             << QStringList{};
    // A scheme with no host yields no link.
    QTest::newRow("no host") << QStringLiteral("http:// and https:///x") << QStringList{};
    // A double quote ends the address, so it cannot close the href attribute.
    QTest::newRow("quote ends it") << QStringLiteral("https://e.example/\"onclick=x")
                                   << QStringList{QStringLiteral("https://e.example/")};
}

void TestMessagesPage::onlyWebAddressesBecomeLinks()
{
    QFETCH(QString, body);
    QFETCH(QStringList, links);
    TConversation c;
    std::vector<TMessage> messages{text(1, true, QString(), body)};
    const TMessagesRenderer r(c, messages, m_names, {});
    const QString html = r.entry(0);
    static const QRegularExpression href(QStringLiteral("<a class=\"web\" href=\"([^\"]*)\""));
    QStringList found;
    for (auto it = href.globalMatch(html); it.hasNext();)
        found << it.next().captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    QStringList expected;
    // Expected hrefs are QUrl's fully encoded forms of each listed address.
    for (const QString& l : links)
        expected << QUrl(l).toString(QUrl::FullyEncoded);
    QCOMPARE(found, expected);
    // showsLink accepts each link this renderer drew, and refuses both an https address it never
    // showed and a javascript URL.
    for (const QString& l : links)
        QVERIFY(r.showsLink(QUrl(l)));
    QVERIFY(!r.showsLink(QUrl(QStringLiteral("https://elsewhere.example/"))));
    QVERIFY(!r.showsLink(QUrl(QStringLiteral("javascript:alert(1)"))));
}

// A message the phone flags as carrying a file (cache_has_attachments) whose attachment rows
// the database lacks says so, rather than showing a bubble with its time alone.
void TestMessagesPage::flaggedAttachmentWithoutRows_data()
{
    QTest::addColumn<bool>("flagged");
    QTest::addColumn<bool>("withRow");
    QTest::addColumn<bool>("unsent");
    QTest::addColumn<int>("notices"); // "attachment not in this backup" shown
    // A notice appears only when the flag is set, no attachment row exists and the message is not
    // unsent; an unsent message gets no notice.
    QTest::newRow("flagged, no rows") << true << false << false << 1;
    QTest::newRow("flagged, with its row") << true << true << false << 0;
    QTest::newRow("not flagged") << false << false << false << 0;
    QTest::newRow("flagged, unsent") << true << false << true << 0;
}

void TestMessagesPage::flaggedAttachmentWithoutRows()
{
    QFETCH(bool, flagged);
    QFETCH(bool, withRow);
    QFETCH(bool, unsent);
    QFETCH(int, notices);
    TConversation c;
    std::vector<TMessage> messages{text(1, false, QStringLiteral("+1"), QString())};
    messages[0].attachmentFlagged = flagged;
    messages[0].unsent = unsent;
    if (withRow)
        messages[0].attachments.push_back(attachment(QStringLiteral("a.jpg"), QStringLiteral("image/jpeg")));
    const TMessagesRenderer r(c, messages, m_names, {});
    const QString html = r.entry(0);
    QCOMPARE(int(html.count(QStringLiteral("attachment not in this backup"))), notices);
    if (notices > 0)
        QVERIFY(html.contains(QStringLiteral("<div class=\"b\"><span class=\"att missing\">")));
}

void TestMessagesPage::attachmentsStandWhereTheTextMarksThem()
{
    TConversation c;
    // Each U+FFFC marks where an attachment stands. With two markers and four attachments,
    // attachments 0 and 1 sit at the markers and 2 and 3 follow the text in order.
    std::vector<TMessage> messages{text(1, false, QStringLiteral("+1"),
                                        QStringLiteral("\uFFFCfirst\uFFFCsecond"))};
    auto& atts = messages[0].attachments;
    atts.push_back(attachment(QStringLiteral("IMG_0001.HEIC"), QStringLiteral("image/heic")));
    atts.push_back(attachment(QStringLiteral("clip.mov"), QStringLiteral("video/quicktime")));
    atts.push_back(attachment(QStringLiteral("notes.pdf"), QStringLiteral("application/pdf")));
    atts.push_back(attachment(QStringLiteral("gone.jpg"), QStringLiteral("image/jpeg")));
    TMessagesRenderer::Links links;
    // Attachment 3 reports unavailable, so it shows as not in this backup with no open link; the
    // others get URLs built from message index and attachment index.
    links.available = [](int, int a) { return a != 3; };
    links.picture = [](int m, int a) { return QStringLiteral("pic:%1/%2").arg(m).arg(a); };
    links.open = [](int m, int a) { return QStringLiteral("open:%1/%2").arg(m).arg(a); };
    const TMessagesRenderer r(c, messages, m_names, links);
    const QString html = r.entry(0);
    // The HEIC image becomes an inline picture, the video and PDF become open links, and the last
    // becomes a missing notice; the index checks below prove that order.
    const qsizetype picture = html.indexOf(QStringLiteral("<img class=\"pic\" src=\"pic:0/0\""));
    const qsizetype first = html.indexOf(QStringLiteral("first"));
    const qsizetype video = html.indexOf(QStringLiteral("href=\"open:0/1\""));
    const qsizetype second = html.indexOf(QStringLiteral("second"));
    const qsizetype file = html.indexOf(QStringLiteral("href=\"open:0/2\">notes.pdf (2"));
    const qsizetype missing = html.indexOf(QStringLiteral("gone.jpg \u2014 not in this backup"));
    QVERIFY2(picture >= 0 && first > picture && video > first && second > video &&
                 file > second && missing > file,
             qPrintable(html));
    QVERIFY(!html.contains(QStringLiteral("open:0/3")));
    // The markers themselves are removed from the output.
    QVERIFY(!html.contains(QChar(0xFFFC)));
    QCOMPARE(attachmentKind(atts[1]), TAttachmentKind::akVideo);
    QVERIFY(isHeifAttachment(atts[0]));
    // This record has only a name, so its audio kind must come from the .caf name alone.
    TMessageAttachment caf;
    caf.name = QStringLiteral("Audio Message.caf");
    QCOMPARE(attachmentKind(caf), TAttachmentKind::akAudio);
}

void TestMessagesPage::reactionsEditsAndUnsent()
{
    TConversation c;
    std::vector<TMessage> messages{text(1, false, QStringLiteral("+1"), QStringLiteral("hello")),
                                   text(2, true, QString(), QStringLiteral("fixed")),
                                   text(3, true, QString(), QString())};
    // The expected markup gives each reaction, in stored order, a span titled with its sender, Me
    // for my own; the third carries its own emoji, which is shown as stored.
    messages[0].reactions.push_back({2000, true, QString(), QString()});
    messages[0].reactions.push_back({2003, false, QStringLiteral("+1"), QString()});
    messages[0].reactions.push_back({2006, false, QStringLiteral("+1"), QStringLiteral("\U0001F389")});
    messages[1].edited = true;
    messages[2].unsent = true;
    const TMessagesRenderer r(c, messages, m_names, {});
    const QString loved = r.entry(0);
    QVERIFY(loved.contains(QStringLiteral("<div class=\"rx\"><span title=\"Me\">\u2764\uFE0F</span>"
                                          "<span title=\"+1\">\U0001F602</span>"
                                          "<span title=\"+1\">\U0001F389</span></div>")));
    // An edited message gets " · Edited" at the end of its status line; an unsent one shows the
    // unsent line and no Edited mark.
    QVERIFY(r.entry(1).contains(QStringLiteral(" \u00B7 Edited</div>")));
    QVERIFY(r.entry(2).contains(QStringLiteral("This message was unsent")));
    QVERIFY(!r.entry(2).contains(QStringLiteral("Edited")));
    // Direction is a class on the bubble: out for my messages, in for received ones.
    QVERIFY(r.entry(1).contains(QStringLiteral("class=\"m out\"")));
    QVERIFY(r.entry(0).contains(QStringLiteral("class=\"m in\"")));
    // A one-to-one conversation names nobody above the bubbles.
    QVERIFY(!r.entry(0).contains(QStringLiteral("class=\"who\"")));
}

void TestMessagesPage::groupEvents_data()
{
    QTest::addColumn<int>("itemType");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("fromMe");
    QTest::addColumn<QString>("expected");
    // itemType and groupActionType choose the wording: type 1 with action 0 or 1 adds or removes
    // otherHandle, 2 names the group, 3 is leaving, and type 6 gets the generic wording. fromMe
    // makes the actor You.
    QTest::newRow("added") << 1 << 0 << false << QStringLiteral("+4930 added +8613");
    QTest::newRow("removed") << 1 << 1 << true << QStringLiteral("You removed +8613");
    // eventText returns the group title raw; escaping happens when the entry is built, as the
    // div-only tag check below shows.
    QTest::newRow("named") << 2 << 0 << false << QStringLiteral("+4930 named the conversation \"<b>Team</b>\"");
    QTest::newRow("left") << 3 << 0 << false << QStringLiteral("+4930 left the conversation");
    QTest::newRow("other") << 6 << 0 << true << QStringLiteral("You changed the conversation");
}

void TestMessagesPage::groupEvents()
{
    QFETCH(int, itemType);
    QFETCH(int, action);
    QFETCH(bool, fromMe);
    QFETCH(QString, expected);
    TConversation c;
    c.isGroup = true;
    TMessage m = text(1, fromMe, fromMe ? QString() : QStringLiteral("+4930"), QString());
    m.itemType = itemType;
    m.groupActionType = action;
    m.otherHandle = QStringLiteral("+8613");
    m.groupTitle = QStringLiteral("<b>Team</b>");
    std::vector<TMessage> messages{m};
    const TMessagesRenderer r(c, messages, m_names, {});
    QCOMPARE(r.eventText(messages[0]), expected);
    const QString html = r.entry(0);
    // An event renders as an ev div carrying its index as id m0, not as a bubble.
    QVERIFY(html.startsWith(QStringLiteral("<div class=\"ev\" id=\"m0\">")));
    QCOMPARE(tagsOf(html), QStringList{QStringLiteral("div")});
}

void TestMessagesPage::rangesCoverEveryEntryOnce()
{
    TConversation c;
    std::vector<TMessage> messages;
    // 1234 entries leave a partial last step: ends 1234, 734 and 234 ask for [734,1234), [234,734)
    // and [-266,234), and the last is clipped to [0,234).
    for (int i = 0; i < 1234; ++i)
        messages.push_back(text(i + 1, i % 2, QStringLiteral("+1"), QStringLiteral("n%1;").arg(i)));
    const TMessagesRenderer r(c, messages, m_names, {});
    // As the page asks: the newest 500, then 500 before each first index, clipped at 0.
    QString all;
    // Prepending puts the older ranges first, so the joined ids should run in ascending order.
    for (int end = r.count(); end > 0; end -= 500)
        all.prepend(r.range(end - 500, end));
    static const QRegularExpression id(QStringLiteral(R"re(id="m(\d+)")re"));
    int expected = 0;
    // Ids must run 0 through 1233 with no gap or repeat, which proves the ranges neither overlap
    // nor skip an entry.
    for (auto it = id.globalMatch(all); it.hasNext(); ++expected)
        QCOMPARE(it.next().captured(1).toInt(), expected);
    QCOMPARE(expected, 1234);
    // Requests past the end or below zero give empty strings rather than failing.
    QVERIFY(r.range(1234, 2000).isEmpty());
    QVERIFY(r.entry(-1).isEmpty());
}

void TestMessagesPage::pageShellCarriesItsScriptOnly()
{
    // Entries 734 through 1234 of 1234 are loaded. The shell writes first, last and total into its
    // script, quotes the range URL it is given, and puts the nonce into the script-src policy.
    const QString page = messagesPageShell(QStringLiteral("T"), QStringLiteral("<div>x</div>"), 734, 1234,
                                           QStringLiteral("ferrowick-messages://conversation/3/range"),
                                           QStringLiteral("abc"));
    QVERIFY(page.contains(QStringLiteral("script-src 'nonce-abc'")));
    QVERIFY(page.contains(QStringLiteral("var first=734,last=1234,total=1234,")));
    QVERIFY(page.contains(QStringLiteral("url='ferrowick-messages://conversation/3/range'")));
    // The exported page, unlike the shell, carries no script at all.
    const QString exported = messagesExportPage(QStringLiteral("T"), QStringLiteral("<div>x</div>"));
    QVERIFY(!exported.contains(QStringLiteral("<script")));
}

void TestMessagesPage::exportWritesFolderHtmlCsvAndFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    TConversation c;
    // The slash in the display name becomes an underscore in the folder name.
    c.displayName = QStringLiteral("Trip / 2026");
    std::vector<TMessage> messages{text(1, false, QStringLiteral("+1"), QStringLiteral("pic, \"quoted\"\nline")),
                                   text(2, true, QString(), QStringLiteral("bye"))};
    messages[0].attachments.push_back(attachment(QStringLiteral("IMG_1.JPG"), QStringLiteral("image/jpeg")));
    messages[0].attachments.push_back(attachment(QStringLiteral("../../escape.txt"), QString()));
    messages[1].attachments.push_back(attachment(QStringLiteral("lost.mov"), QStringLiteral("video/quicktime")));
    TAttachmentSource source;
    // An empty key for lost.mov makes it count as missing, which gives two files written and one
    // missing.
    source.keyOf = [](const TMessageAttachment& a) { return a.name == QLatin1String("lost.mov") ? QString() : a.name; };
    source.available = [](const QString&) { return true; };
    // Each copied file holds "content of " plus its key, so its contents show which attachment was
    // copied.
    source.writeContent = [](const QString& key, QIODevice& out) { out.write(("content of " + key).toUtf8()); };

    const TConversationExport first = exportConversation(dir.path(), c.displayName, c, messages, m_names, source);
    QCOMPARE(first.folder, dir.filePath(QStringLiteral("Trip _ 2026")));
    QCOMPARE(first.written, 2);
    QCOMPARE(first.missing, 1);
    const QDir out(first.folder);
    QCOMPARE(out.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("attachments"), QStringLiteral("messages.csv"),
                          QStringLiteral("messages.html")}));
    // The "1-1 " prefix here marks the first message's first attachment, followed by the
    // attachment's name.
    QFile picture(out.filePath(QStringLiteral("attachments/1-1 IMG_1.JPG")));
    QVERIFY(picture.open(QIODevice::ReadOnly));
    QCOMPARE(picture.readAll(), QByteArray("content of IMG_1.JPG"));
    // A name with slashes stays inside the folder.
    QVERIFY(QFile::exists(out.filePath(QStringLiteral("attachments/1-2 _.._escape.txt"))));

    QFile html(out.filePath(QStringLiteral("messages.html")));
    QVERIFY(html.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(html.readAll());
    // The HTML links the picture relative to the export folder, with the space percent-encoded.
    QVERIFY(page.contains(QStringLiteral("<img class=\"pic\" src=\"attachments/1-1%20IMG_1.JPG\"")));
    QVERIFY(page.contains(QStringLiteral("lost.mov \u2014 not in this backup")));

    QFile csv(out.filePath(QStringLiteral("messages.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // The CSV opens with a UTF-8 byte order mark and ends rows with CRLF. A field holding a comma,
    // quotes or a newline is quoted with its inner quotes doubled. Attachment names are joined by
    // "; " as stored, and my own messages are from Me.
    QCOMPARE(csv.readAll(),
             QByteArray("\xEF\xBB\xBF"
                        "Date,From,Text,Attachments,Service\r\n"
                        "2023-11-14 22:14:20,+1,\"pic, \"\"quoted\"\"\nline\",IMG_1.JPG; ../../escape.txt,iMessage\r\n"
                        "2023-11-14 22:15:20,Me,bye,lost.mov,iMessage\r\n"));

    // A second export takes a new folder; nothing of the first is touched.
    const TConversationExport second = exportConversation(dir.path(), c.displayName, c, messages, m_names, source);
    // An existing folder is not reused; the next name gets a " (2)" suffix.
    QCOMPARE(second.folder, dir.filePath(QStringLiteral("Trip _ 2026 (2)")));
    // The first export's copied file is still in place.
    QVERIFY(picture.exists());

    // A failing copy is reported, not a finished export.
    source.writeContent = [](const QString&, QIODevice&) { throw Error(QStringLiteral("disk full")); };
    // An Error thrown by writeContent propagates out of exportConversation instead of a result
    // being returned.
    QVERIFY_THROWS_EXCEPTION(Error, exportConversation(dir.path(), c.displayName, c, messages, m_names, source));
}

QTEST_MAIN(TestMessagesPage)
#include "tst_messagespage.moc"
