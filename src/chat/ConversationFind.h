#pragma once

#include "chat/MessageSearch.h"
#include "chat/SearchRunner.h"

#include <QDate>
#include <QKeySequence>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLayout;
class QLineEdit;
class QListView;
class QTimer;
class QWebEngineView;

// What the chat windows share to find a message: the search panel over the conversation list,
// the day and range pickers, and the keys the page's view would otherwise take.

// A search field with the count of hits and their list. Typing starts a search after a short
// pause (a new text cancels the running one); the scan runs on a worker thread. GUI thread.
class TSearchPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSearchPanel)

public:
    explicit TSearchPanel(QWidget* parent = nullptr);
    ~TSearchPanel() override;

    // The scan of every message for a text (run on the worker), and the conversations whose
    // names match (run here, listed first).
    std::function<TSearchRunner::Scan(const QString& text)> scanFor;
    std::function<std::vector<TSearchHit>(const TSearchMatcher& matcher)> namesMatching;

    // Starts the search for text at once (the field shows it).
    void searchFor(const QString& text);
    bool isSearching() const { return m_runner->isRunning(); }
    bool isActive() const; // the field holds a text

    TSearchHitsModel* model() const { return m_model; }
    // Selects row and reports it as activated.
    void activate(int row);
    // The next (step 1, older) or previous (step -1) hit of conversation after the current
    // row, activated; false when there is none.
    bool step(const QString& conversation, int step);

    QLineEdit* edtSearch = nullptr;
    QLabel* lblSearch = nullptr;
    QListView* lvHits = nullptr;

signals:
    void hitActivated(const TSearchHit& hit);
    // The field became empty or got its first text: the window shows its list or the hits.
    void activeChanged(bool active);
    // Enter in the field.
    void nextRequested();
    void searchFinished();

private:
    void start();
    void updateCount();

    TSearchRunner* m_runner = nullptr;
    TSearchHitsModel* m_model = nullptr;
    QTimer* m_delay = nullptr;
    QString m_failure;
    bool m_active = false;
};

// What the find keys of a window do.
struct TFindActions
{
    std::function<void(int step)> nextHit; // 1: the next (older) hit, -1: the previous
    std::function<void()> first;           // the conversation's first message
    std::function<void()> last;            // and its last
};
// F3 and Shift+F3, Ctrl+Home and Ctrl+End, and Ctrl+F (to panel's field) on window, kept from
// its page's view; Enter in the field is F3.
void installFindKeys(QWidget* window, QWidget* view, TSearchPanel* panel, TFindActions actions);

// The left column of a chat window: panel above list; while a search is shown, its hits take
// the list's place.
QLayout* searchColumn(TSearchPanel* panel, QWidget* list);

// Asks for a day between first and last (a calendar opened at current); empty when cancelled.
std::optional<QDate> askDay(QWidget* parent, QDate first, QDate last, QDate current);
// Asks for an optional first and last day of an export; empty when cancelled.
std::optional<TDateRange> askDateRange(QWidget* parent, QDate first, QDate last);

// The script that moves a paged page to entry index (see pagedViewScript); how is top, center
// or bottom.
QString pagedGoScript(int index, const QString& how, bool highlight);

// Finding a message and going to a date in a chat window whose page is paged (see
// pagedViewScript): the search panel, the find keys, the moves they make and the dates asked
// for. A window derives from it and says what its page shows.
class TPagedFind
{
public:
    TPagedFind() = default;
    virtual ~TPagedFind();
    TPagedFind(const TPagedFind&) = delete;
    TPagedFind& operator=(const TPagedFind&) = delete;

    // F3 and Shift+F3 (and Enter in the field): the next (step 1, older) or previous hit of the
    // conversation shown.
    void nextHit(int step);
    // Moves the page shown to entry index (0 = oldest), fetching only the entries around it.
    void goToIndex(int index, const QString& how = QStringLiteral("center"), bool highlight = false);
    void btnGoToDateClick();
    void goToDate(QDate day); // the first entry of day, else of the next day with entries
    void goToFirst();
    void goToLast();
    // Asks for a day (Go to Date); asks for the dates an export holds (empty: no export).
    // Replaceable by tests.
    std::function<std::optional<QDate>(QDate first, QDate last, QDate current)> askDay;
    std::function<std::optional<TDateRange>(QDate first, QDate last)> askRange;
    // The ranges of entries the page asked for since the conversation was opened, in order.
    const QList<QPair<int, int>>& servedRanges() const { return m_served; }

    TSearchPanel* pnlSearch = nullptr;

protected:
    // The conversation shown: its entries (0 when none is shown), their dates (Unix ms) and
    // the key its search hits carry.
    virtual int pagedCount() const = 0;
    virtual qint64 pagedDateMs(int index) const = 0;
    virtual QString pagedKey() const = 0;

    // Makes the panel and the find keys of window, whose page is in view, and asks for days
    // and ranges with window's dialogs; returns the left column: the panel above list.
    QLayout* setUpFind(QWidget* window, QWebEngineView* view, QWidget* list);
    // The dates an export holds, asked with askRange (all when it is unset or nothing is
    // shown); empty when cancelled. rangeText, when given, says which dates for the page.
    std::optional<TDateRange> rangeToExport(QString* rangeText) const;

    QList<QPair<int, int>> m_served;

private:
    QWebEngineView* m_findView = nullptr;
};

// Keeps keys from view (a QWebEngineView) so the window's shortcuts for them fire.
void keepKeysFromView(QWidget* view, const QList<QKeySequence>& keys);
