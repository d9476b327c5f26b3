/*
 * Runs a list of SQL statements and shows the resulting rows in a modal dialog, with a read-only,
 * sortable table above a pane that lists every column of the current row. ShowSQLForm builds the
 * dialog, calls initGUI to run the statements on the shared TdmGlobal connection, and then runs
 * the dialog. initGUI records which database file was open when the query succeeded. saveCsv later
 * runs the last statement again on that same shared connection and refuses if a different file is
 * now open or the connection is closed. Errors from querying or saving are caught and shown as a
 * translated warning instead of being passed on.
 */
#include "tables/FormSQL.h"

#include "app/DmGlobal.h"
#include "app/Language.h"
#include "tables/CsvWriter.h"
#include "tables/QueryResult.h"
#include "util/DialogFolders.h"
#include "util/Error.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Builds a toolbar button that shows its text beside its icon at a fixed 80-pixel width; the
// button is owned by its parent.
QToolButton* makeButton(QWidget* parent, const QString& name, const QString& text,
                        const QIcon& icon)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setFixedWidth(80);
    return button;
}

} // namespace

TFormSQL::TFormSQL(TdmGlobal& dm, const QString& db, const QStringList& statements, QWidget* parent)
    : QDialog(parent), FDb(db), FSQL(statements), m_dm(dm), m_model(new QueryResultModel(this))
{
    setObjectName(QStringLiteral("TFormSQL"));
    setWindowTitle(tr("Information"));
    resize(640, 480);

    tlbMain = new QToolBar(this);
    tlbMain->setObjectName(QStringLiteral("tlbMain"));
    tlbMain->setFixedHeight(40);
    btnClose = makeButton(tlbMain, QStringLiteral("btnClose"), tr("Close"),
                          QIcon::fromTheme(QStringLiteral("window-close"),
                                           style()->standardIcon(QStyle::SP_DialogCloseButton)));
    btnSave = makeButton(tlbMain, QStringLiteral("btnSave"), tr("Save"),
                         QIcon::fromTheme(QStringLiteral("document-save"),
                                          style()->standardIcon(QStyle::SP_DialogSaveButton)));
    tlbMain->addWidget(btnClose);
    tlbMain->addWidget(btnSave);

    // A view over a model rather than one item per row: 100,000 rows appear at once.
    lvSQL = new QTableView(this);
    lvSQL->setObjectName(QStringLiteral("lvSQL"));
    lvSQL->setModel(m_model);
    lvSQL->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvSQL->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSQL->setWordWrap(false);
    lvSQL->setShowGrid(false);
    lvSQL->verticalHeader()->hide();
    lvSQL->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    lvSQL->verticalHeader()->setDefaultSectionSize(21);
    lvSQL->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lvSQL->horizontalHeader()->setDefaultSectionSize(120);
    // Widths are measured on the first rows only: a million rows would take seconds.
    lvSQL->horizontalHeader()->setResizeContentsPrecision(200);
    // The column aliases from the SQL, such as "Date", go through translateMessage before they
    // appear as header labels.
    m_model->headerText = [](const QString& name) { return translateMessage(name); };
    // A click on a header sorts by that column; a third click goes back to the query's order.
    lvSQL->horizontalHeader()->setSortIndicatorClearable(true);
    // Section -1 means that no column is sorted, so turning sorting on in the next line keeps the
    // rows in the query's order until a header is clicked.
    lvSQL->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    lvSQL->setSortingEnabled(true);

    memDetail = new QPlainTextEdit(this);
    memDetail->setObjectName(QStringLiteral("memDetail"));
    memDetail->setReadOnly(true);
    memDetail->setPlaceholderText(tr("Select a row to read it in full here."));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splDetail"));
    splitter->addWidget(lvSQL);
    splitter->addWidget(memDetail);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tlbMain);
    layout->addWidget(splitter, 1);

    connect(btnClose, &QToolButton::clicked, this, &QDialog::accept);
    connect(btnSave, &QToolButton::clicked, this, &TFormSQL::btnSaveClick);
    // The view has a selection model only after setModel, so this connection must come after the
    // model is set.
    connect(lvSQL->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TFormSQL::showSelectedRow);
}

TFormSQL::~TFormSQL() = default;

void TFormSQL::initGUI()
{
    QueryResult result;
    QString failure;
    // Cleared first so that a failed run leaves it empty, which makes saveCsv refuse to export.
    m_openDatabase.clear();
    try {
        runStatements(m_dm, FDb, FSQL, result);
        m_openDatabase = m_dm.connSqlite.databaseName();
    } catch (const Error& e) {
        failure = e.message();
    }
    // The model is filled even after a failure, so the rows read before the error are still shown.
    m_model->setResult(std::move(result)); // after a failure: what was read before it
    // Rows with dates open in time order, unless the statement orders them itself.
    const int dateColumn = m_model->firstDateColumn();
    // FSQL must not be empty. Any occurrence of "ORDER BY" in the last statement, in any case,
    // skips the date sort.
    if (dateColumn >= 0 && !FSQL.constLast().contains(QLatin1String("ORDER BY"), Qt::CaseInsensitive))
        lvSQL->sortByColumn(dateColumn, Qt::AscendingOrder);
    else
        lvSQL->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Sizing comes after the sort, so the widths are measured on the rows that are shown first.
    sizeColumns();
    if (!failure.isEmpty())
        showFailure(failure);
}

// A column measured at 500 pixels is cut to 320, and one measured at 90 stays at 90. Only about
// the first 200 rows are measured, as set in the constructor.
void TFormSQL::sizeColumns()
{
    // To the content, but no column so wide that the others leave the window.
    constexpr int kMaxWidth = 320;
    lvSQL->resizeColumnsToContents();
    QHeaderView* header = lvSQL->horizontalHeader();
    for (int c = 0; c < header->count(); ++c)
        if (header->sectionSize(c) > kMaxWidth)
            header->resizeSection(c, kMaxWidth);
}

// Builds one "header: value" line for each column of the current row, or returns an empty text
// when nothing is current. For example, "Number: 123" stays on one line, while a Text value "a\nb"
// gives "Text:\na\nb".
QString TFormSQL::detailText() const
{
    const QModelIndex current = lvSQL->selectionModel()->currentIndex();
    if (!current.isValid())
        return {};
    const QueryResult& result = m_model->result();
    if (current.row() < 0 || current.row() >= m_model->rowCount())
        return {};
    // The view may be sorted while the result keeps the query's order, so the view row is mapped
    // to the row stored in the result.
    const qsizetype row = m_model->sourceRow(current.row());
    QStringList lines;
    for (qsizetype c = 0; c < result.columns.size(); ++c) {
        const QString header = m_model->headerData(int(c), Qt::Horizontal).toString();
        const QString& value = result.cell(row, c);
        // A text of several lines starts on a line of its own.
        lines << (value.contains(QLatin1Char('\n')) ? header + QStringLiteral(":\n") + value
                                                    : header + QStringLiteral(": ") + value);
    }
    return lines.join(QLatin1Char('\n'));
}

void TFormSQL::showSelectedRow()
{
    memDetail->setPlainText(detailText());
}

// Throws Error for the caller to catch. Only the last statement runs again, through m_dm.qrySQL.
void TFormSQL::saveCsv(const QString& file)
{
    if (m_openDatabase.isEmpty())
        throw Error(QStringLiteral("There is no table to save: its query failed."));
    // The query runs again on the shared connection; it must still be on this table's file.
    if (m_dm.connSqlite.databaseName() != m_openDatabase || !m_dm.connSqlite.isOpen())
        throw Error(QStringLiteral("The database of this table is no longer open: %1").arg(FDb));
    saveQueryAsCsv(m_dm.qrySQL, FSQL.constLast(), file);
}

// When saveVCard tests false, only the CSV filter is offered and vCard export can never be chosen.
void TFormSQL::btnSaveClick()
{
    QFileDialog dlgSave(this, tr("Save"));
    dlgSave.setAcceptMode(QFileDialog::AcceptSave);
    dlgSave.setFileMode(QFileDialog::AnyFile);
    const QString csvFilter = tr("CSV File (*.csv)");
    const QString vCardFilter = tr("vCard File (*.vcf)");
    if (saveVCard)
        dlgSave.setNameFilters({csvFilter, vCardFilter});
    else
        dlgSave.setNameFilter(csvFilter);
    dlgSave.setDefaultSuffix(QStringLiteral("csv"));
    dlgSave.setDirectory(dialogStartFolder());
    dlgSave.selectFile(QStringLiteral("export.csv"));
    // The proposed name and suffix follow the chosen type.
    connect(&dlgSave, &QFileDialog::filterSelected, &dlgSave, [&](const QString& filter) {
        const bool vCard = filter == vCardFilter;
        dlgSave.setDefaultSuffix(vCard ? QStringLiteral("vcf") : QStringLiteral("csv"));
        dlgSave.selectFile(vCard ? QStringLiteral("contacts.vcf") : QStringLiteral("export.csv"));
    });
    if (dlgSave.exec() != QDialog::Accepted || dlgSave.selectedFiles().isEmpty())
        return;
    const QString file = dlgSave.selectedFiles().constFirst();
    rememberDialogFolder(file, true);
    // A name ending in .vcf, in any case, writes a vCard even when the CSV filter is selected, but
    // only if saveVCard is set. For example, "list.VCF" is written as a vCard.
    const bool vCard = saveVCard && (dlgSave.selectedNameFilter() == vCardFilter ||
                                     file.endsWith(QLatin1String(".vcf"), Qt::CaseInsensitive));
    try {
        if (vCard)
            saveVCard(file);
        else
            saveCsv(file);
    } catch (const Error& e) {
        // The failure is shown and the success message is skipped.
        showFailure(e.message());
        return;
    }
    QMessageBox::information(this, windowTitle(),
                             vCard ? tr("Export vCard successfully") : tr("Export csv successfully"));
}

void TFormSQL::showFailure(const QString& text)
{
    // Texts made at run time (engine errors, paths) go through the translation table too.
    QMessageBox::warning(this, windowTitle(), translateMessage(text));
}

// initGUI runs before exec so the rows are loaded before the dialog appears. The form lives on the
// stack and is destroyed when exec returns.
void ShowSQLForm(TdmGlobal& dm, const QString& db, const QStringList& statements, QWidget* parent)
{
    TFormSQL form(dm, db, statements, parent);
    form.initGUI();
    form.exec();
}
