/*
 * Runs each search's scan on a std::thread of its own and passes its hits back through queued
 * calls on the runner, where a serial number and a per-worker cancelled flag decide whether a
 * posted batch or end still counts. Finished threads are joined by reap when the next search
 * starts, and every worker is joined in the destructor. The hits model keeps its rows ordered by
 * searchHitBefore: a batch that sorts after the last row is appended, any other batch is merged in
 * while persistent indexes follow their hits.
 */
#include "chat/SearchRunner.h"

#include "util/Error.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

TSearchRunner::TSearchRunner(QObject* parent) : QObject(parent) {}

TSearchRunner::~TSearchRunner()
{
    cancel();
    // cancel() runs first so that a running scan can see its flag and return; reap(true) then
    // joins every worker, blocking until each scan has returned.
    reap(true);
}

void TSearchRunner::cancel()
{
    // Finished but unreaped workers are flagged too, which has no effect on them.
    for (Worker& w : m_workers)
        w.cancelled->store(true);
    // isRunning() turns false at once, before the worker has stopped.
    m_running = false;
}

void TSearchRunner::reap(bool all)
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // With all false, only workers that have stored done are joined, and they have nothing
        // left to run.
        if (all || it->done->load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void TSearchRunner::start(Scan scan)
{
    // The old search is flagged before the serial changes, so its queued posts fail both checks on
    // the GUI thread.
    cancel();
    reap(false);
    // Example: the serial becomes 3 while the worker of search 2 still posts; its lambdas compare
    // 2 with 3 and drop the hits.
    const int serial = ++m_serial;
    m_running = true;
    Worker w;
    // The flags are shared because queued lambdas hold them and may run after reap has erased the
    // Worker.
    w.cancelled = std::make_shared<std::atomic<bool>>(false);
    w.done = std::make_shared<std::atomic<bool>>(false);
    // The worker posts to this object only; a cancelled search's posts are dropped by serial.
    w.thread =
        std::thread([this, serial, scan = std::move(scan), cancelled = w.cancelled, done = w.done] {
            TSearchSink sink;
            sink.cancelled = cancelled.get();
            // Each batch is moved into the queued lambda, so the worker keeps no copy.
            sink.deliver = [this, serial, cancelled](std::vector<TSearchHit>&& hits) {
                QMetaObject::invokeMethod(
                    this,
                    [this, serial, cancelled, hits = std::move(hits)] {
                        // The serial catches a newer start; the flag catches a plain cancel() with
                        // no new search.
                        if (serial == m_serial && !cancelled->load())
                            emit hitsFound(hits);
                    },
                    Qt::QueuedConnection);
            };
            // An empty failure means the scan ended normally.
            QString failure;
            try {
                scan(sink);
            } catch (const Error& e) {
                failure = e.message();
            } catch (const std::exception& e) {
                failure = QString::fromUtf8(e.what());
            }
            // Posted from the same thread after every hit batch, so finished is handled after the
            // last hitsFound.
            QMetaObject::invokeMethod(
                this,
                [this, serial, cancelled, failure] {
                    if (serial != m_serial || cancelled->load())
                        return;
                    m_running = false;
                    emit finished(failure);
                },
                Qt::QueuedConnection);
            // Stored last, so reap(false) joins only a thread that has posted everything.
            done->store(true);
        });
    m_workers.push_back(std::move(w));
}

TSearchHitsModel::TSearchHitsModel(QObject* parent) : QAbstractListModel(parent) {}

TSearchHitsModel::~TSearchHitsModel() = default;

void TSearchHitsModel::clear()
{
    beginResetModel();
    m_hits.clear();
    // A long search's memory is given back, not only its rows.
    m_hits.shrink_to_fit();
    m_messageHits = 0;
    endResetModel();
}

void TSearchHitsModel::addHits(const std::vector<TSearchHit>& hits)
{
    if (hits.empty())
        return;
    // Sorted copy, so the append and merge below can rely on ordered input.
    std::vector<TSearchHit> batch = hits;
    std::sort(batch.begin(), batch.end(), searchHitBefore);
    // Rows with a negative messageId show only a conversation title and are not counted as message
    // hits.
    for (const TSearchHit& h : batch)
        if (h.messageId >= 0)
            ++m_messageHits;
    // Most batches come in date order, after what is there: rows are appended then.
    if (m_hits.empty() || !searchHitBefore(batch.front(), m_hits.back())) {
        beginInsertRows(QModelIndex(), int(m_hits.size()), int(m_hits.size() + batch.size()) - 1);
        m_hits.insert(m_hits.end(), std::make_move_iterator(batch.begin()),
                      std::make_move_iterator(batch.end()));
        endInsertRows();
        return;
    }
    emit layoutAboutToBeChanged();
    // Persistent indexes are remembered as (conversation, messageId) because the merge moves rows.
    const QModelIndexList before = persistentIndexList();
    std::vector<std::pair<QString, qint64>> keys;
    for (const QModelIndex& i : before)
        keys.emplace_back(m_hits[size_t(i.row())].conversation, m_hits[size_t(i.row())].messageId);
    const size_t middle = m_hits.size();
    m_hits.insert(m_hits.end(), std::make_move_iterator(batch.begin()),
                  std::make_move_iterator(batch.end()));
    // inplace_merge needs both halves sorted: the old rows by this model's ordering, the batch by
    // the sort above.
    std::inplace_merge(m_hits.begin(), m_hits.begin() + qsizetype(middle), m_hits.end(),
                       searchHitBefore);
    QModelIndexList after;
    for (const auto& [conversation, id] : keys)
        after << index(rowOf(conversation, id));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

int TSearchHitsModel::rowOf(const QString& conversation, qint64 messageId) const
{
    // Linear scan; the first matching row wins.
    for (size_t i = 0; i < m_hits.size(); ++i)
        if (m_hits[i].messageId == messageId && m_hits[i].conversation == conversation)
            return int(i);
    return -1;
}

int TSearchHitsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_hits.size());
}

QVariant TSearchHitsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_hits.size()))
        return {};
    const TSearchHit& h = m_hits[size_t(index.row())];
    // Without titleOf the raw conversation id is shown.
    const QString title = titleOf ? titleOf(h.conversation) : h.conversation;
    switch (role) {
    case Qt::DisplayRole: {
        // A row without a message shows only its conversation.
        if (h.messageId < 0)
            return title;
        const QString when = QLocale().toString(
            QDateTime::fromMSecsSinceEpoch(h.dateMs).toLocalTime(), QLocale::ShortFormat);
        const QString sender = senderOf ? senderOf(h) : h.sender;
        // In a private chat the sender usually equals the title and is named once.
        const QString who =
            sender == title ? sender : QStringLiteral("%1 \u2192 %2").arg(sender, title);
        // Date and who on the first line, the snippet on the second.
        return QStringLiteral("%1  %2\n%3").arg(when, who, h.snippet);
    }
    case Qt::ToolTipRole:
        return h.messageId < 0 ? title : h.snippet;
    case MatchStartRole:
        return h.matchStart;
    case SnippetRole:
        return h.snippet;
    default:
        return {};
    }
}
