/*
 * Derives an encrypted backup's keys on a worker thread while the GUI thread shows a busy progress
 * window. A local event loop runs, polled every 15 ms, until the worker finishes or the user
 * cancels. The shared cancel flag is both the user's request and the worker's stop signal. The
 * worker is joined before returning, so job and the referenced arguments outlive it, and keys are
 * handed out only when not cancelled.
 */
#include "app/UnlockBackup.h"

#include "app/FormProgress.h"
#include "backup/BackupCrypto.h"

#include <QEventLoop>
#include <QTimer>

#include <thread>

TUnlockResult deriveBackupKeys(const QByteArray& password, const TKeybag& keybag, QWidget* owner,
                               std::atomic_bool& cancel, std::unique_ptr<TBackupKeys>& keys)
{
    struct Job
    {
        std::atomic_bool done{false};
        std::unique_ptr<TBackupKeys> keys; // written by the worker before done
        TUnlockResult result = TUnlockResult::urCancelled;
    } job;

    std::thread worker([&job, &password, &keybag, &cancel] {
        job.result = unlockBackupKeys(password, keybag, &cancel, job.keys);
        // The release store pairs with the acquire loads below, so result and keys are visible
        // once done reads true.
        job.done.store(true, std::memory_order_release);
    });

    {
        TFormProgress progress(owner);
        progress.setBusy(QStringLiteral("Checking the password ..."));
        QEventLoop loop;
        QObject::connect(&progress, &TFormProgress::cancelled, &loop, [&cancel, &loop] {
            cancel = true;
            loop.quit();
        });
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&job, &cancel, &loop] {
            if (job.done.load(std::memory_order_acquire) || cancel)
                loop.quit();
        });
        poll.start(15);
        progress.show();
        // Skips the loop when the worker finished, or Cancel was pressed, before the window
        // showed.
        if (!job.done.load(std::memory_order_acquire) && !cancel)
            loop.exec();
    }
    // A cancelled derivation notices the flag within a few thousand rounds: the join is short.
    worker.join();
    // Checked after the join: a cancel discards the keys even if the derivation had finished.
    if (cancel)
        return TUnlockResult::urCancelled;
    keys = std::move(job.keys);
    return job.result;
}
