/*
 * Builds the find tools of a paged chat window. A search panel waits for a pause in typing, then
 * lists conversation-name hits at once and adds message hits as a runner reports them. Window-wide
 * find keys are kept from the web view by an event filter, a column swaps the conversation list
 * for the hits, and modal dialogs pick a day or an export range. TPagedFind ties these together:
 * setUpFind must run first, because goToIndex does nothing without the view. Each move becomes a
 * pagedGoScript call run in the page, using the derived window's pagedCount, pagedDateMs and
 * pagedKey.
 */
#include "chat/ConversationFind.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QDateTime>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace {

// Each textChanged restarts the single-shot timer, so typing three letters quickly starts one
// search 250 ms after the last letter.
constexpr int kTypingPauseMs = 250;

} // namespace

TSearchPanel::TSearchPanel(QWidget* parent) : QWidget(parent)
{
    edtSearch = new QLineEdit(this);
    edtSearch->setPlaceholderText(tr("Search all conversations"));
    edtSearch->setClearButtonEnabled(true);
    lblSearch = new QLabel(this);
    lvHits = new QListView(this);
    lvHits->setUniformItemSizes(true);
    lvHits->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvHits->setWordWrap(false);
    m_model = new TSearchHitsModel(this);
    lvHits->setModel(m_model);
    m_runner = new TSearchRunner(this);
    m_delay = new QTimer(this);
    m_delay->setSingleShot(true);
    m_delay->setInterval(kTypingPauseMs);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->addWidget(edtSearch);
    layout->addWidget(lblSearch);
    layout->addWidget(lvHits, 1);
    lblSearch->hide();
    lvHits->hide();

    // m_active holds the last state reported, so activeChanged fires only when the field goes
    // between empty and non-empty, not on every keystroke. Text of spaces alone counts as empty,
    // so it hides and clears the hits.
    connect(edtSearch, &QLineEdit::textChanged, this, [this] {
        // The running search is of a text no longer asked for.
        m_runner->cancel();
        const bool active = isActive();
        if (active != m_active) {
            m_active = active;
            lblSearch->setVisible(active);
            lvHits->setVisible(active);
            emit activeChanged(active);
        }
        if (active)
            m_delay->start();
        else {
            m_delay->stop();
            m_model->clear();
        }
    });
    // Enter during the typing pause starts the pending search at once instead of waiting, then
    // asks for the next hit; only hits already in the model can be stepped to.
    connect(edtSearch, &QLineEdit::returnPressed, this, [this] {
        if (m_delay->isActive()) {
            m_delay->stop();
            start();
        }
        emit nextRequested();
    });
    connect(m_delay, &QTimer::timeout, this, &TSearchPanel::start);
    // Hits arrive in batches, and the count label is refreshed after each one.
    connect(m_runner, &TSearchRunner::hitsFound, this, [this](const std::vector<TSearchHit>& hits) {
        m_model->addHits(hits);
        updateCount();
    });
    // The failure text is kept so that updateCount shows it in place of the counts.
    connect(m_runner, &TSearchRunner::finished, this, [this](const QString& failure) {
        m_failure = failure;
        updateCount();
        emit searchFinished();
    });
    connect(lvHits, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit hitActivated(m_model->hit(index.row()));
    });
    connect(lvHits, &QListView::activated, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit hitActivated(m_model->hit(index.row()));
    });
}

TSearchPanel::~TSearchPanel() = default;

// Trimming keeps a field of spaces alone from counting as a search.
bool TSearchPanel::isActive() const
{
    return !edtSearch->text().trimmed().isEmpty();
}

// setText fires textChanged, which starts the pause timer; stopping the timer and starting
// directly avoids the wait and a second run of the same text.
void TSearchPanel::searchFor(const QString& text)
{
    edtSearch->setText(text);
    m_delay->stop();
    if (isActive())
        start();
}

// The model and failure are cleared first, so an empty matcher or an unset scanFor leaves an empty
// list. Name hits are added synchronously before the scan starts, so they lead the list. The count
// is updated after the runner starts, so it shows the running mark.
void TSearchPanel::start()
{
    m_model->clear();
    m_failure.clear();
    const QString text = edtSearch->text();
    const TSearchMatcher matcher(text);
    if (matcher.isEmpty() || !scanFor)
        return;
    if (namesMatching)
        m_model->addHits(namesMatching(matcher));
    m_runner->start(scanFor(text));
    updateCount();
}

void TSearchPanel::updateCount()
{
    // Conversation rows are the rows that are not message hits. For example, 43 rows with 40
    // message hits read "Messages: 40 · Conversations: 3", with an ellipsis while the runner runs;
    // any failure text replaces the whole label.
    const int names = m_model->rowCount() - m_model->messageHits();
    QString text = tr("Messages: %1 · Conversations: %2")
                       .arg(QLocale().toString(m_model->messageHits()), QLocale().toString(names));
    if (m_runner->isRunning())
        text += QStringLiteral(" \u2026");
    if (!m_failure.isEmpty())
        text = m_failure;
    lblSearch->setText(text);
}

void TSearchPanel::activate(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(row);
    lvHits->setCurrentIndex(index);
    lvHits->scrollTo(index);
    emit hitActivated(m_model->hit(row));
}

// The search starts one row past the current row in the direction of step; with no current row it
// starts at the first row for 1 or the last for -1. For example, with current row 4 and step -1 it
// tries rows 3, 2, 1, 0, with no wrapping. Rows with a negative messageId, and rows of other
// conversations unless conversation is empty, are passed over.
bool TSearchPanel::step(const QString& conversation, int step)
{
    const int rows = m_model->rowCount();
    const QModelIndex current = lvHits->currentIndex();
    int row = current.isValid() ? current.row() + step : (step > 0 ? 0 : rows - 1);
    for (; row >= 0 && row < rows; row += step) {
        const TSearchHit& hit = m_model->hit(row);
        if (hit.messageId >= 0 && (conversation.isEmpty() || hit.conversation == conversation)) {
            activate(row);
            return true;
        }
    }
    return false;
}

// The helper registers a window-wide shortcut and returns its key, so the list kept from the view
// holds exactly the keys registered. Enter in the field acts as F3 through nextRequested.
void installFindKeys(QWidget* window, QWidget* view, TSearchPanel* panel, TFindActions actions)
{
    const auto shortcut = [window](QKeySequence keys, std::function<void()> slot) {
        auto* s = new QShortcut(keys, window);
        s->setContext(Qt::WindowShortcut);
        QObject::connect(s, &QShortcut::activated, window, std::move(slot));
        return keys;
    };
    const auto next = actions.nextHit;
    QObject::connect(panel, &TSearchPanel::nextRequested, window, [next] { next(1); });
    keepKeysFromView(view, {shortcut(QKeySequence(Qt::Key_F3), [next] { next(1); }),
                            shortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), [next] { next(-1); }),
                            shortcut(QKeySequence(Qt::CTRL | Qt::Key_Home), actions.first),
                            shortcut(QKeySequence(Qt::CTRL | Qt::Key_End), actions.last),
                            shortcut(QKeySequence(Qt::CTRL | Qt::Key_F), [panel] {
                                // Selecting the field's text lets new typing replace the previous
                                // search.
                                panel->edtSearch->setFocus();
                                panel->edtSearch->selectAll();
                            })});
}

// While no search is shown, the panel has stretch 0 and takes only the field's height, so the list
// fills the column. Once active, the list is hidden and the panel's stretch of 1 lets the hits
// fill it.
QLayout* searchColumn(TSearchPanel* panel, QWidget* list)
{
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(panel, 0);
    column->addWidget(list, 1);
    QObject::connect(panel, &TSearchPanel::activeChanged, list, [column, panel, list](bool active) {
        list->setVisible(!active);
        column->setStretchFactor(panel, active ? 1 : 0);
    });
    return column;
}

// The calendar only allows first to last and opens at current, or at last when current is invalid.
// Activating a date accepts it like OK.
std::optional<QDate> askDay(QWidget* parent, QDate first, QDate last, QDate current)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Go to Date"));
    auto* calendar = new QCalendarWidget(&dialog);
    calendar->setDateRange(first, last);
    calendar->setSelectedDate(current.isValid() ? current : last);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::accept);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(calendar);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return calendar->selectedDate();
}

// Both boxes start unchecked and both edits disabled, so OK without checking either gives a range
// with no ends, meaning all dates.
std::optional<TDateRange> askDateRange(QWidget* parent, QDate first, QDate last)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Dates to Export"));
    auto* useFrom = new QCheckBox(QObject::tr("From"), &dialog);
    auto* useTo = new QCheckBox(QObject::tr("To"), &dialog);
    auto* from = new QDateEdit(first, &dialog);
    auto* to = new QDateEdit(last, &dialog);
    for (QDateEdit* edit : {from, to}) {
        edit->setCalendarPopup(true);
        edit->setDateRange(first, last);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setEnabled(false);
    }
    QObject::connect(useFrom, &QCheckBox::toggled, from, &QWidget::setEnabled);
    QObject::connect(useTo, &QCheckBox::toggled, to, &QWidget::setEnabled);
    auto* form = new QFormLayout;
    form->addRow(useFrom, from);
    form->addRow(useTo, to);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(
        new QLabel(QObject::tr("Export the messages of all dates, or of these:"), &dialog));
    layout->addLayout(form);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    TDateRange range;
    if (useFrom->isChecked())
        range.from = from->date();
    if (useTo->isChecked())
        range.to = to->date();
    // A From later than To is swapped, so the range always runs from the earlier day to the later.
    if (range.from && range.to && *range.to < *range.from)
        std::swap(range.from, range.to);
    return range;
}

namespace {

// Lets the window's shortcuts have keys the page's view would take (it claims editing keys
// such as Ctrl+Home for the page's own scrolling).
class KeyKeeper final : public QObject
{
public:
    KeyKeeper(QList<QKeySequence> keys, QObject* parent) : QObject(parent), m_keys(std::move(keys))
    {
    }

    // The render widget can appear after the filter is installed, so each new widget child gets
    // the filter as well.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished) {
            // The view makes its render widget with its first page.
            if (auto* child = static_cast<QChildEvent*>(event)->child();
                child && child->isWidgetType())
                child->installEventFilter(this);
        }
        // Ignoring the override and consuming the event keeps the view from claiming the key, so
        // Qt goes on to the window's shortcut. The pressed combination is compared as a one-key
        // sequence, for example Ctrl+Home against QKeySequence(CTRL | Key_Home).
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QKeySequence pressed(key->keyCombination());
            if (m_keys.contains(pressed)) {
                event->ignore();
                return true; // not offered to the page: the shortcut fires
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QList<QKeySequence> m_keys;
};

} // namespace

TPagedFind::~TPagedFind() = default;

// The actions capture this. askDay and askRange default to dialogs parented to window, and tests
// may replace them after this call.
QLayout* TPagedFind::setUpFind(QWidget* window, QWebEngineView* view, QWidget* list)
{
    m_findView = view;
    pnlSearch = new TSearchPanel(window);
    installFindKeys(window, view, pnlSearch,
                    {[this](int step) { nextHit(step); }, [this] { goToFirst(); },
                     [this] { goToLast(); }});
    askDay = [window](QDate first, QDate last, QDate current) {
        return ::askDay(window, first, last, current);
    };
    askRange = [window](QDate first, QDate last) { return askDateRange(window, first, last); };
    return searchColumn(pnlSearch, list);
}

void TPagedFind::nextHit(int step)
{
    // Steps only while the field holds text, and only through hits of the conversation shown
    // (pagedKey).
    if (pnlSearch && pnlSearch->isActive())
        pnlSearch->step(pagedKey(), step);
}

void TPagedFind::goToIndex(int index, const QString& how, bool highlight)
{
    // Indexes outside [0, pagedCount) and a missing view are ignored. The script runs without
    // waiting for a result.
    if (!m_findView || index < 0 || index >= pagedCount())
        return;
    m_findView->page()->runJavaScript(pagedGoScript(index, how, highlight));
}

void TPagedFind::goToDate(QDate day)
{
    const int count = pagedCount();
    if (count == 0)
        return;
    std::vector<qint64> dates;
    dates.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        dates.push_back(pagedDateMs(i));
    // When firstOnOrAfter returns count or more, the page goes to the last entry instead.
    const int index = firstOnOrAfter(dates, day);
    if (index >= count)
        goToLast();
    else
        goToIndex(index, QStringLiteral("top"));
}

namespace {

// Converts to the local calendar day, so the picker's limits match the days shown to the user.
QDate localDay(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().date();
}

} // namespace

void TPagedFind::btnGoToDateClick()
{
    const int count = pagedCount();
    if (count == 0 || !askDay)
        return;
    // The calendar is bounded by the local days of the oldest and newest entries and opens at the
    // newest.
    const QDate first = localDay(pagedDateMs(0));
    const QDate last = localDay(pagedDateMs(count - 1));
    if (const std::optional<QDate> chosen = askDay(first, last, last))
        goToDate(*chosen);
}

void TPagedFind::goToFirst()
{
    goToIndex(0, QStringLiteral("top"));
}

void TPagedFind::goToLast()
{
    // With no entries the index is -1, which goToIndex rejects.
    goToIndex(pagedCount() - 1, QStringLiteral("bottom"));
}

std::optional<TDateRange> TPagedFind::rangeToExport(QString* rangeText) const
{
    // With no entries or no askRange, a range of all dates is returned rather than an empty
    // optional, so an export goes ahead; only a cancel gives nullopt. rangeText is written only
    // for a restricted range.
    const int count = pagedCount();
    if (count == 0 || !askRange)
        return TDateRange{};
    const std::optional<TDateRange> range =
        askRange(localDay(pagedDateMs(0)), localDay(pagedDateMs(count - 1)));
    if (range && !range->isAll() && rangeText)
        *rangeText = QObject::tr("Messages of %1").arg(range->text());
    return range;
}

QString pagedGoScript(int index, const QString& how, bool highlight)
{
    // Any how other than top or bottom becomes center, so only one of three fixed words reaches
    // the script. For example, (12, "top", true) gives "window.pagedGo && window.pagedGo(12,
    // 'top', true)"; the && skips the call when the page has not defined pagedGo.
    const QString where = how == QLatin1String("top") || how == QLatin1String("bottom")
                              ? how
                              : QStringLiteral("center");
    return QStringLiteral("window.pagedGo && window.pagedGo(%1, '%2', %3)")
        .arg(index)
        .arg(where, highlight ? QStringLiteral("true") : QStringLiteral("false"));
}

void keepKeysFromView(QWidget* view, const QList<QKeySequence>& keys)
{
    // The keeper is parented to view and is deleted with it. Existing widget children are filtered
    // here; later ones are handled in eventFilter.
    auto* keeper = new KeyKeeper(keys, view);
    view->installEventFilter(keeper);
    for (QObject* child : view->children())
        if (child->isWidgetType())
            child->installEventFilter(keeper);
}
