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

// Keeps keys from view (a QWebEngineView) so the window's shortcuts for them fire.
void keepKeysFromView(QWidget* view, const QList<QKeySequence>& keys);
