/*
 * Converts between the phone's address book and vCard text. readAddressBook opens the address book
 * on its own uniquely named connection, reads each person and then attaches their phone numbers,
 * e-mail and web addresses. vCardOf writes one person as a version 3.0 card, escaping values and
 * folding long lines, and addressBookVCards joins the cards of the whole book. readVCardContact
 * works in the other direction for a single card: it unfolds the text and picks out a display name
 * and the phone numbers.
 */
#include "tables/VCard.h"

#include "util/Error.h"
#include "util/Sqlite.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QHash>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Text value escaping of RFC 2426 section 4: backslash, comma, semicolon and line breaks.
QString escaped(const QString& text)
{
    // A comma becomes "\," and so on; "\r\n", a lone "\r" and a lone "\n" each become the two
    // characters "\n", so "a\r\nb" gives "a\nb" with one escape, not two.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\') || c == QLatin1Char(',') || c == QLatin1Char(';'))
            out += QLatin1Char('\\') + QString(c);
        else if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            continue; // no other control character may stand in a value
        else
            out += c;
    }
    return out;
}

// Appends one content line, folded so that no line exceeds 75 octets; a fold never splits a
// UTF-8 sequence.
void addLine(QByteArray& out, const QString& line)
{
    const QByteArray utf8 = line.toUtf8();
    qsizetype at = 0;
    qsizetype limit = 75;
    // The first physical line may hold 75 octets and each continuation 74 after its leading space:
    // an ASCII line of 80 octets becomes 75 octets, a break, a space and the last 5.
    while (utf8.size() - at > limit) {
        qsizetype cut = at + limit;
        // A byte of the form 10xxxxxx continues a multi-byte character, so the cut moves back to
        // the start of that character and the whole character goes to the next line.
        while (cut > at && (quint8(utf8[cut]) & 0xc0) == 0x80)
            --cut;
        out += utf8.mid(at, cut - at);
        out += "\r\n ";
        at = cut;
        limit = 74; // the leading space counts
    }
    out += utf8.mid(at);
    out += "\r\n";
}

void addText(QByteArray& out, const char* name, const QString& value)
{
    // Only the blank test trims; the value written keeps its surrounding spaces.
    if (!value.trimmed().isEmpty())
        addLine(out, QLatin1String(name) + QLatin1Char(':') + escaped(value));
}

QStringList typesOfLabel(const QString& label, bool phone)
{
    // The address book's own labels look like "_$!<Mobile>!$_"; custom ones are plain text.
    QString name = label;
    // "_$!<HomeFAX>!$_" loses its 4-character wrapper on each side and becomes "homefax", which
    // gives HOME and FAX.
    if (name.startsWith(QLatin1String("_$!<")) && name.endsWith(QLatin1String(">!$_")))
        name = name.mid(4, name.size() - 8);
    name = name.toLower();
    QStringList types;
    if (name == QLatin1String("mobile") || name == QLatin1String("iphone"))
        types << QStringLiteral("CELL");
    else if (name == QLatin1String("home"))
        types << QStringLiteral("HOME");
    else if (name == QLatin1String("work"))
        types << QStringLiteral("WORK");
    else if (name == QLatin1String("homefax"))
        types << QStringLiteral("HOME") << QStringLiteral("FAX");
    else if (name == QLatin1String("workfax"))
        types << QStringLiteral("WORK") << QStringLiteral("FAX");
    else if (name == QLatin1String("pager"))
        types << QStringLiteral("PAGER");
    // A phone whose label is unknown or empty still gets VOICE; an e-mail gets no type from such a
    // label.
    if (phone && types.isEmpty())
        types << QStringLiteral("VOICE");
    return types;
}

QString nextConnectionName()
{
    // QSqlDatabase keys connections by name, so each call, even from two threads at once, gets its
    // own connection, and removing it cannot close another call's connection.
    static QAtomicInt counter;
    return QStringLiteral("vcard-%1").arg(counter.fetchAndAddRelaxed(1));
}

QString textOf(const QSqlQuery& q, int column)
{
    return q.value(column).isNull() ? QString() : q.value(column).toString();
}

} // namespace

QByteArray vCardOf(const TVCardPerson& p)
{
    QByteArray out;
    addLine(out, QStringLiteral("BEGIN:VCARD"));
    addLine(out, QStringLiteral("VERSION:3.0"));
    QStringList name;
    for (const QString* part : {&p.prefix, &p.first, &p.middle, &p.last, &p.suffix})
        if (!part->trimmed().isEmpty())
            name << part->trimmed();
    // FN may not be empty: a card without a name goes by its company or its first number.
    QString formatted = name.join(QLatin1Char(' '));
    // Fallbacks in order: the joined name parts, the company, the first entry's value, then "?"; a
    // card with only the organization "Acme" gets "FN:Acme".
    if (formatted.isEmpty())
        formatted = p.organization.trimmed();
    if (formatted.isEmpty() && !p.entries.empty())
        formatted = p.entries.front().value.trimmed();
    if (formatted.isEmpty())
        formatted = QStringLiteral("?");
    addLine(out, QStringLiteral("FN:") + escaped(formatted));
    // N keeps all five positions even when they are empty, e.g. "N:;;;;" for a nameless card, and
    // uses the untrimmed parts where FN used trimmed ones.
    addLine(out, QStringLiteral("N:%1;%2;%3;%4;%5")
                     .arg(escaped(p.last), escaped(p.first), escaped(p.middle), escaped(p.prefix),
                          escaped(p.suffix)));
    addText(out, "NICKNAME", p.nickname);
    // With a department the value is company;department, so a person without a company gives
    // "ORG:;Sales"; without a department the value is the company alone.
    if (!p.organization.trimmed().isEmpty() || !p.department.trimmed().isEmpty())
        addLine(
            out,
            p.department.trimmed().isEmpty()
                ? QStringLiteral("ORG:") + escaped(p.organization)
                : QStringLiteral("ORG:%1;%2").arg(escaped(p.organization), escaped(p.department)));
    addText(out, "TITLE", p.jobTitle);
    if (p.birthday.isValid())
        addLine(out, QStringLiteral("BDAY:") + p.birthday.toString(Qt::ISODate));
    // Entries with blank values are skipped; the rest are written in the order read, e.g.
    // "TEL;TYPE=CELL:+1 555 0100".
    for (const TVCardEntry& e : p.entries) {
        if (e.value.trimmed().isEmpty())
            continue;
        QString line = e.property;
        if (!e.types.isEmpty())
            line += QStringLiteral(";TYPE=") + e.types.join(QLatin1Char(','));
        addLine(out, line + QLatin1Char(':') + escaped(e.value.trimmed()));
    }
    addText(out, "NOTE", p.note);
    addLine(out, QStringLiteral("END:VCARD"));
    return out;
}

std::vector<TVCardPerson> readAddressBook(const QString& path)
{
    const QString name = nextConnectionName();
    std::vector<TVCardPerson> people;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // Runs on every exit, including the throws below. q is declared after the guard, so it is
        // destroyed first and no query uses the connection when removeDatabase runs; resetting db
        // drops this handle for the same reason.
        const auto remove = qScopeGuard([&] {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(name);
        });
        openReadOnlyDatabase(db, path);
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral(
                "SELECT ROWID, Prefix, First, Middle, Last, Suffix, Nickname, Organization, "
                "Department, JobTitle, Note, Birthday FROM ABPerson ORDER BY ROWID")))
            throw Error(describeSqlError(q.lastError(), path));
        // Maps an ABPerson ROWID to its index in people, so the second query's record_id can find
        // its person.
        QHash<qint64, size_t> byRow;
        while (q.next()) {
            TVCardPerson p;
            p.prefix = textOf(q, 1);
            p.first = textOf(q, 2);
            p.middle = textOf(q, 3);
            p.last = textOf(q, 4);
            p.suffix = textOf(q, 5);
            p.nickname = textOf(q, 6);
            p.organization = textOf(q, 7);
            p.department = textOf(q, 8);
            p.jobTitle = textOf(q, 9);
            p.note = textOf(q, 10);
            bool isNumber = false;
            // A birthday that is empty, NULL or not a number leaves the date invalid, and vCardOf
            // then writes no BDAY; any fraction of a second is cut off by the conversion to
            // qint64.
            const double birthday = q.value(11).toString().trimmed().toDouble(&isNumber);
            if (isNumber)
                p.birthday =
                    QDateTime::fromSecsSinceEpoch(qint64(birthday) + 978307200, Qt::UTC).date();
            byRow.insert(q.value(0).toLongLong(), people.size());
            people.push_back(std::move(p));
        }
        // Without a value column in ABMultiValueLabel, the second statement selects NULL as the
        // label, so phones get only VOICE and e-mails only INTERNET.
        const bool labels = tableColumns(path, QStringLiteral("ABMultiValueLabel"))
                                .contains(QLatin1String("value"));
        // Rows arrive sorted by record_id and then UID, so each person's entries are appended in
        // UID order.
        const QString statement =
            labels ? QStringLiteral("SELECT mv.record_id, mv.property, l.value, mv.value FROM "
                                    "ABMultiValue mv LEFT JOIN ABMultiValueLabel l ON l.ROWID = "
                                    "mv.label ORDER BY mv.record_id, mv.UID")
                   : QStringLiteral("SELECT record_id, property, NULL, value FROM ABMultiValue "
                                    "ORDER BY record_id, UID");
        if (!q.exec(statement))
            throw Error(describeSqlError(q.lastError(), path));
        while (q.next()) {
            const auto it = byRow.constFind(q.value(0).toLongLong());
            // Multi-values of records that are not among the people read are ignored.
            if (it == byRow.constEnd())
                continue;
            // 3 phone, 4 e-mail, 22 web address; postal addresses keep their parts elsewhere.
            const int property = q.value(1).toInt();
            const QString label = textOf(q, 2);
            TVCardEntry e;
            e.value = textOf(q, 3);
            if (property == 3) {
                e.property = QStringLiteral("TEL");
                e.types = typesOfLabel(label, true);
            } else if (property == 4) {
                e.property = QStringLiteral("EMAIL");
                e.types = QStringList{QStringLiteral("INTERNET")} + typesOfLabel(label, false);
            } else if (property == 22) {
                e.property = QStringLiteral("URL");
            } else {
                continue;
            }
            people[*it].entries.push_back(std::move(e));
        }
    }
    return people;
}

QByteArray addressBookVCards(const QString& path)
{
    QByteArray out;
    // The cards follow one another in ROWID order, with nothing between them beyond each card's
    // own END line.
    for (const TVCardPerson& person : readAddressBook(path))
        out += vCardOf(person);
    return out;
}

namespace {

// A text value with the vCard escapes \\ \n \N \, \; \: undone.
QString unescapeValue(QStringView value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash that ends the value is kept as it is.
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        // \n and \N give a line break; any other escaped character stands for itself, so "\,"
        // gives "," and "\\" gives one backslash.
        out += (n == u'n' || n == u'N') ? QChar(u'\n') : n;
    }
    return out;
}

// The components of a structured value, split at unescaped ";".
QStringList components(QStringView value)
{
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        // The character after a backslash is skipped, so "\;" does not split; "Doe;John;;;" gives
        // five parts: Doe, John and three empty ones.
        if (value[i] == u'\\') {
            ++i;
            continue;
        }
        if (value[i] == u';') {
            parts << unescapeValue(value.mid(start, i - start));
            start = i + 1;
        }
    }
    parts << unescapeValue(value.mid(start));
    return parts;
}

} // namespace

TVCardContact readVCardContact(QStringView text)
{
    constexpr qsizetype kMaxText = 64 * 1024;
    constexpr qsizetype kMaxNumbers = 32;
    // Only the first 64 Ki characters are read, which bounds the work on large input.
    text = text.left(kMaxText);
    // Unfold: a line break followed by a blank or tab continues the line.
    QString unfolded;
    unfolded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            qsizetype j = i + 1;
            if (c == u'\r' && j < text.size() && text[j] == u'\n')
                ++j;
            // Exactly one blank after the break is dropped: "TEL:+1 555\r\n 0100" unfolds to
            // "TEL:+1 5550100".
            if (j < text.size() && (text[j] == u' ' || text[j] == u'\t')) {
                i = j; // drops the break and the one blank
                continue;
            }
            // Any of \r\n, \r or \n ends a logical line and becomes a single \n; setting i = j - 1
            // lets the loop's ++i land on the next character.
            unfolded += u'\n';
            i = j - 1;
            continue;
        }
        unfolded += c;
    }

    TVCardContact contact;
    QString structuredName;
    bool inCard = false;
    for (const QStringView line : QStringView(unfolded).split(u'\n')) {
        // The property part ends at the first colon outside a quoted parameter value.
        qsizetype colon = -1;
        bool quoted = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            if (line[i] == u'"')
                quoted = !quoted;
            else if (line[i] == u':' && !quoted) {
                colon = i;
                break;
            }
        }
        // A line without a colon, or one that starts with a colon, carries no property name.
        if (colon <= 0)
            continue;
        QStringView property = line.left(colon);
        const qsizetype semicolon = property.indexOf(u';');
        // Parameters after ";" and a group prefix before "." are dropped: "item1.TEL;type=CELL"
        // gives TEL.
        if (semicolon >= 0)
            property = property.left(semicolon);
        const qsizetype dot = property.lastIndexOf(u'.');
        if (dot >= 0)
            property = property.mid(dot + 1);
        const QStringView value = line.mid(colon + 1);
        const QString name = property.trimmed().toString().toUpper();
        if (name == QLatin1String("BEGIN")) {
            inCard = true;
        } else if (name == QLatin1String("END")) {
            if (inCard)
                break; // the first card only
        } else if (name == QLatin1String("FN")) {
            // The first non-empty FN wins; later ones are ignored.
            if (contact.name.isEmpty())
                contact.name = unescapeValue(value).trimmed();
        } else if (name == QLatin1String("N")) {
            if (structuredName.isEmpty()) {
                const QStringList n = components(value);
                // Family;Given;Additional;Prefix;Suffix
                QStringList shown;
                // The name shown is the given name, then the family name: "Doe;John;;;" gives
                // "John Doe"; a blank part is left out.
                if (n.size() > 1 && !n[1].trimmed().isEmpty())
                    shown << n[1].trimmed();
                if (!n[0].trimmed().isEmpty())
                    shown << n[0].trimmed();
                structuredName = shown.join(u' ');
            }
        } else if (name == QLatin1String("TEL")) {
            const QString number = unescapeValue(value).trimmed();
            // At most 32 numbers are kept; later TEL lines are ignored.
            if (!number.isEmpty() && contact.numbers.size() < kMaxNumbers)
                contact.numbers << number;
        }
    }
    // The name built from N is used only when no FN gave a name.
    if (contact.name.isEmpty())
        contact.name = structuredName;
    return contact;
}
