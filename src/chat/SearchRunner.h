#pragma once

#include "chat/MessageSearch.h"

#include <QAbstractListModel>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Runs one search at a time on a thread of its own and hands its hits to the GUI thread. A new
// search cancels the one before; hits of a cancelled search never arrive. GUI thread only.
class TSearchRunner final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSearchRunner)

public:
    // The scan: runs on the worker thread; throws Error on failure.
    using Scan = std::function<void(const TSearchSink& sink)>;

    explicit TSearchRunner(QObject* parent = nullptr);
    ~TSearchRunner() override; // cancels and waits for the worker

    // Starts scan as search number serial() + 1.
    void start(Scan scan);
    void cancel();
    bool isRunning() const { return m_running; }
    int serial() const { return m_serial; }

signals:
    void hitsFound(const std::vector<TSearchHit>& hits);
    // The search ended (failure empty) or failed; not sent for a cancelled one.
    void finished(const QString& failure);

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reap(bool all);

    std::vector<Worker> m_workers;
    int m_serial = 0;
    bool m_running = false;
};

// The hits of a search, newest first, for a list view. Each row shows the date, the sender and
// the text around the hit; title names the conversation of a hit (for the row's text).
class TSearchHitsModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSearchHitsModel)

public:
    explicit TSearchHitsModel(QObject* parent = nullptr);
    ~TSearchHitsModel() override;

    enum Roles
    {
        MatchStartRole = Qt::UserRole + 1, // int, in the snippet part of the text
        SnippetRole,
    };

    // The conversation's title and a sender's display name, asked while rows are shown.
    std::function<QString(const QString& conversation)> titleOf;
    std::function<QString(const TSearchHit& hit)> senderOf;

    void clear();
    void addHits(const std::vector<TSearchHit>& hits);
    int messageHits() const { return m_messageHits; }
    const TSearchHit& hit(int row) const { return m_hits.at(size_t(row)); }
    int rowOf(const QString& conversation, qint64 messageId) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<TSearchHit> m_hits;
    int m_messageHits = 0;
};
