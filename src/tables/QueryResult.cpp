/*
 * Turns a statement list into a text table and shows it sortable. runStatements opens the database
 * on the shared connection, runs the leading statements as commands and reads the last one's rows
 * as text into a QueryResult; saveStatementsAsCsv runs the same commands but writes the rows out
 * instead. QueryResultModel serves such a result to a view. Its sort() classifies the column with
 * columnKind, builds one key per cell and keeps a permutation of row numbers, leaving the result
 * itself in query order.
 */
#include "tables/QueryResult.h"

#include "app/DmGlobal.h"
#include "tables/CsvWriter.h"
#include "util/Error.h"
#include "util/Sqlite.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>

QString cellText(const QVariant& value)
{
    // NULL and an empty string both give empty text, so the table, the sort and the CSV cannot
    // tell them apart.
    return value.isNull() ? QString() : value.toString();
}

namespace {

// Opens db on dm's connection and runs every statement but the last.
void runCommands(TdmGlobal& dm, const QString& db, const QStringList& statements)
{
    // Checked before opening, so an empty list opens nothing; the callers' constLast() relies on
    // the list not being empty.
    if (statements.isEmpty())
        throw Error(QStringLiteral("no statement to run on %1").arg(db));
    dm.openDatabase(db);
    // The test i + 1 < size stops before the last statement: for [attach, attach, select] only the
    // two attaches run here. The first failure throws, and the statements after it are not run.
    for (qsizetype i = 0; i + 1 < statements.size(); ++i) {
        if (!dm.qrySQL.exec(statements[i]))
            throw Error(describeSqlError(dm.qrySQL.lastError(), db));
    }
}

} // namespace

void saveStatementsAsCsv(TdmGlobal& dm, const QString& db, const QStringList& statements,
                         const QString& path)
{
    runCommands(dm, db, statements);
    saveQueryAsCsv(dm.qrySQL, statements.constLast(), path);
}

void runStatements(TdmGlobal& dm, const QString& db, const QStringList& statements,
                   QueryResult& result)
{
    runCommands(dm, db, statements);
    QSqlQuery& query = dm.qrySQL;
    if (!query.exec(statements.constLast()))
        throw Error(describeSqlError(query.lastError(), db));

    const QSqlRecord record = query.record();
    const int columns = record.count();
    for (int c = 0; c < columns; ++c)
        result.columns.append(record.fieldName(c));
    // A last statement without result columns, such as a command, leaves the result with no
    // columns and no rows.
    if (columns == 0)
        return;
    while (query.next()) {
        for (int c = 0; c < columns; ++c)
            result.cells.push_back(cellText(query.value(c)));
    }
    // next() returns false both at the end and on a read error, so only this check after the loop
    // tells the two apart.
    if (query.lastError().isValid())
        throw Error(describeSqlError(query.lastError(), db));
}

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// "2014-04-24", optionally followed by " 10:40" or " 10:40:00": the form the tables' statements
// give dates in, which sorts as text in time order.
bool isDateText(const QString& s)
{
    // Each '0' in the pattern stands for one digit, and every other character must match exactly;
    // a 16-character text such as "2014-04-24 10:40" is checked against the first 16 characters of
    // the pattern only.
    static const char pattern[] = "0000-00-00 00:00:00";
    if (s.size() != 10 && s.size() != 16 && s.size() != 19)
        return false;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (pattern[i] == '0' ? !isDigit(s[i]) : s[i] != QLatin1Char(pattern[i]))
            return false;
    }
    return true;
}

// Seconds of "H:MM:SS" (hours of any length); -1 when text is no such duration.
double durationSeconds(const QString& s)
{
    const QStringList parts = s.split(QLatin1Char(':'));
    // Minutes and seconds must be exactly two characters and hours at least one: "1:02:03" passes,
    // "1:2:03" does not.
    if (parts.size() != 3 || parts[1].size() != 2 || parts[2].size() != 2)
        return -1;
    double total = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || !std::all_of(part.begin(), part.end(), isDigit))
            return -1;
        // Base-60 accumulation: "1:02:03" gives (1·60 + 2)·60 + 3 = 3723.
        total = total * 60 + part.toDouble();
    }
    return total;
}

bool isNumberText(const QString& s)
{
    bool ok = false;
    const double value = s.toDouble(&ok);
    // Not "inf" or "nan", nor text with blanks around it.
    return ok && std::isfinite(value) && !s.front().isSpace() && !s.back().isSpace();
}

} // namespace

ColumnKind columnKind(const QueryResult& result, qsizetype column)
{
    bool number = true, date = true, duration = true, any = false;
    // The scan stops once only text remains possible, so a long text column is usually decided
    // within its first few cells.
    for (qsizetype row = 0; row < result.rowCount() && (number || date || duration); ++row) {
        const QString& cell = result.cell(row, column);
        // Empty cells say nothing about the kind; a column with only empty cells is text.
        if (cell.isEmpty())
            continue;
        any = true;
        number = number && isNumberText(cell);
        date = date && isDateText(cell);
        duration = duration && durationSeconds(cell) >= 0;
    }
    if (!any)
        return ColumnKind::ckText;
    if (number)
        return ColumnKind::ckNumber;
    if (date)
        return ColumnKind::ckDate;
    return duration ? ColumnKind::ckDuration : ColumnKind::ckText;
}

void QueryResultModel::setResult(QueryResult result)
{
    beginResetModel();
    m_result = std::move(result);
    // The old permutation indexes rows of the old result, so the new result starts in query order.
    m_order.clear();
    endResetModel();
}

int QueryResultModel::firstDateColumn() const
{
    // Each call classifies the columns one by one, scanning their cells, until it finds the first
    // date column.
    for (qsizetype c = 0; c < m_result.columns.size(); ++c)
        if (columnKind(m_result, c) == ColumnKind::ckDate)
            return int(c);
    return -1;
}

void QueryResultModel::sort(int column, Qt::SortOrder order)
{
    const qsizetype rows = rowCount();
    // The source rows of the persistent indexes are taken through the old order before m_order
    // changes, so they can be mapped to their new positions afterwards.
    const QModelIndexList before = persistentIndexList();
    std::vector<qsizetype> sourceRows;
    for (const QModelIndex& index : before)
        sourceRows.push_back(sourceRow(index.row()));
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);

    std::vector<qsizetype> sorted(size_t(rows), 0);
    std::iota(sorted.begin(), sorted.end(), qsizetype(0));
    // A column out of range, including -1, leaves the identity order, which shows the rows in
    // query order.
    if (column >= 0 && column < m_result.columns.size()) {
        // Keys are made once per cell, not at every comparison.
        const ColumnKind kind = columnKind(m_result, column);
        std::vector<double> numbers;
        if (kind == ColumnKind::ckNumber || kind == ColumnKind::ckDuration) {
            numbers.resize(size_t(rows));
            for (qsizetype r = 0; r < rows; ++r) {
                const QString& cell = m_result.cell(r, column);
                // Empty cells get the key minus infinity, so they sort first in ascending order
                // and last in descending order.
                numbers[size_t(r)] = cell.isEmpty() ? -std::numeric_limits<double>::infinity()
                                     : kind == ColumnKind::ckNumber ? cell.toDouble()
                                                                     : durationSeconds(cell);
            }
        }
        // Other text without regard to case, in the order of the user's language.
        std::vector<QString> folded;
        if (kind == ColumnKind::ckText) {
            folded.resize(size_t(rows));
            for (qsizetype r = 0; r < rows; ++r)
                folded[size_t(r)] = m_result.cell(r, column).toCaseFolded();
        }
        auto less = [&](qsizetype a, qsizetype b) {
            if (!numbers.empty())
                return numbers[size_t(a)] < numbers[size_t(b)];
            const QString& x = folded.empty() ? m_result.cell(a, column) : folded[size_t(a)];
            const QString& y = folded.empty() ? m_result.cell(b, column) : folded[size_t(b)];
            // An empty cell is less than any non-empty one, and two empty cells are equal,
            // matching the numeric keys.
            if (x.isEmpty() || y.isEmpty())
                return x.isEmpty() && !y.isEmpty();
            // Dates compare as text, which is their time order.
            return folded.empty() ? x < y : QString::localeAwareCompare(x, y) < 0;
        };
        if (order == Qt::AscendingOrder)
            std::stable_sort(sorted.begin(), sorted.end(), less);
        else
            std::stable_sort(sorted.begin(), sorted.end(),
                             [&](qsizetype a, qsizetype b) { return less(b, a); });
    }
    m_order = std::move(sorted);

    // Selection and current row follow their rows.
    std::vector<qsizetype> shownAt(static_cast<size_t>(rows));
    // shownAt is the inverse of m_order: with m_order {2, 0, 1}, source row 2 shows at 0, row 0 at
    // 1 and row 1 at 2.
    for (qsizetype i = 0; i < rows; ++i)
        shownAt[size_t(m_order[size_t(i)])] = i;
    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i)
        after << index(int(shownAt[size_t(sourceRows[size_t(i)])]), before[i].column());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int QueryResultModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // Qt models count rows in int, so a larger result shows only its first INT_MAX rows.
    return int(std::min<qsizetype>(m_result.rowCount(), INT_MAX));
}

int QueryResultModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_result.columns.size());
}

QVariant QueryResultModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // A cell shows one line: a text of several lines would be cut at its first line break.
    // The whole text is in the pane below the table and in the CSV.
    const QString& text = m_result.cell(sourceRow(index.row()), index.column());
    if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    // "a\r\nb" becomes "a b", with one space rather than two, because the pair is replaced before
    // the lone breaks.
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

QVariant QueryResultModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The first click on a header sorts up: oldest date, smallest number, A first.
    if (role == Qt::InitialSortOrderRole && orientation == Qt::Horizontal)
        return int(Qt::AscendingOrder);
    // Vertical headers and roles other than display fall back to the view's defaults.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= m_result.columns.size())
        return {};
    return headerText ? headerText(m_result.columns[section]) : m_result.columns[section];
}
