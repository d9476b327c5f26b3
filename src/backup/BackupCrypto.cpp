#include "backup/BackupCrypto.h"

#include "util/Error.h"

#include <QFile>
#include <QIODevice>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

// The keybag of an encrypted backup (Manifest.plist's BackupKeyBag): records of a 4-byte ASCII
// tag, a 4-byte big-endian length and the value; 4-byte values are big-endian integers. Header
// tags come first (VERS, TYPE, UUID, HMCK, WRAP, SALT, ITER, and since iOS 10.2 DPWT, DPIC,
// DPSL); every further UUID starts a class key (CLAS, WRAP, KTYP, WPKY, maybe PBKY).

TSecret::TSecret(QByteArrayView bytes)
    : m_bytes(reinterpret_cast<const unsigned char*>(bytes.data()),
              reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size())
{
}

TSecret::~TSecret()
{
    wipe();
}

TSecret::TSecret(TSecret&& other) noexcept : m_bytes(std::move(other.m_bytes))
{
    other.m_bytes.clear();
}

TSecret& TSecret::operator=(TSecret&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

const unsigned char* TSecret::data() const
{
    return m_bytes.data();
}

qsizetype TSecret::size() const
{
    return qsizetype(m_bytes.size());
}

bool TSecret::isEmpty() const
{
    return m_bytes.empty();
}

void TSecret::wipe()
{
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

namespace {

quint32 bigEndian32(QByteArrayView v)
{
    const auto* p = reinterpret_cast<const uchar*>(v.data());
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint32 integerValue(const QByteArray& tag, QByteArrayView value)
{
    if (value.size() != 4)
        throw Error(QStringLiteral("the backup's keybag is damaged: %1 holds %2 bytes, not 4")
                        .arg(QString::fromLatin1(tag))
                        .arg(value.size()));
    return bigEndian32(value);
}

} // namespace

TKeybag parseKeybag(QByteArrayView bytes)
{
    TKeybag bag;
    qsizetype pos = 0;
    int uuids = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 8)
            throw Error(QStringLiteral("the backup's keybag is damaged: it ends inside a record "
                                       "header at byte %1")
                            .arg(pos));
        const QByteArray tag = bytes.sliced(pos, 4).toByteArray();
        const quint32 length = bigEndian32(bytes.sliced(pos + 4, 4));
        pos += 8;
        if (quint64(length) > quint64(bytes.size() - pos))
            throw Error(QStringLiteral("the backup's keybag is damaged: the length of %1 at byte "
                                       "%2 runs past its end")
                            .arg(QString::fromLatin1(tag.toHex()))
                            .arg(pos - 8));
        const QByteArrayView value = bytes.sliced(pos, qsizetype(length));
        pos += qsizetype(length);

        if (tag == "UUID") {
            ++uuids;
            if (uuids == 1) {
                bag.uuid = value.toByteArray();
            } else {
                bag.classKeys.emplace_back();
                bag.classKeys.back().uuid = value.toByteArray();
            }
            continue;
        }
        if (uuids >= 2) {
            TKeybagClassKey& key = bag.classKeys.back();
            if (tag == "CLAS")
                key.clas = integerValue(tag, value);
            else if (tag == "WRAP")
                key.wrap = integerValue(tag, value);
            else if (tag == "KTYP")
                key.ktyp = integerValue(tag, value);
            else if (tag == "WPKY")
                key.wpky = value.toByteArray();
            else if (tag == "PBKY")
                key.pbky = value.toByteArray();
            else
                key.unknown.append({tag, value.toByteArray()});
            continue;
        }
        if (tag == "VERS")
            bag.version = integerValue(tag, value);
        else if (tag == "TYPE")
            bag.type = integerValue(tag, value);
        else if (tag == "HMCK")
            bag.hmck = value.toByteArray();
        else if (tag == "WRAP")
            bag.wrap = integerValue(tag, value);
        else if (tag == "SALT")
            bag.salt = value.toByteArray();
        else if (tag == "ITER")
            bag.iter = integerValue(tag, value);
        else if (tag == "DPWT")
            bag.dpwt = integerValue(tag, value);
        else if (tag == "DPIC")
            bag.dpic = integerValue(tag, value);
        else if (tag == "DPSL")
            bag.dpsl = value.toByteArray();
        else
            bag.unknown.append({tag, value.toByteArray()});
    }
    if (bag.salt.isEmpty() || bag.iter == 0)
        throw Error(QStringLiteral("the backup's keybag is damaged: it has no SALT or ITER"));
    return bag;
}

std::optional<TSecret> pbkdf2(QByteArrayView password, QByteArrayView salt, quint32 iterations,
                              const char* digest, int keyLength, const std::atomic_bool* cancel)
{
    const EVP_MD* md = qstrcmp(digest, "SHA256") == 0 ? EVP_sha256()
                       : qstrcmp(digest, "SHA1") == 0 ? EVP_sha1()
                                                      : nullptr;
    if (!md || keyLength <= 0 || iterations == 0)
        throw Error(QStringLiteral("unsupported key derivation"));
    const size_t mdLength = size_t(EVP_MD_get_size(md));

    // The loop of OpenSSL's own PBKDF2 (one HMAC keyed once, re-initialised without a key for
    // every round), with a look at cancel every few thousand rounds: ten million take seconds.
    using MacPointer = std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)>;
    using MacContextPointer = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;
    const MacPointer mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr), EVP_MAC_free);
    const MacContextPointer keyed(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr, EVP_MAC_CTX_free);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    // An empty password is a key of no bytes, not a missing key (which HMAC would refuse).
    static const unsigned char kNoBytes = 0;
    const auto* passwordBytes =
        password.isEmpty() ? &kNoBytes : reinterpret_cast<const unsigned char*>(password.data());
    if (!keyed || EVP_MAC_init(keyed.get(), passwordBytes, size_t(password.size()), params) != 1)
        throw Error(QStringLiteral("the key derivation could not start"));

    std::vector<unsigned char> out(size_t(keyLength), 0);
    unsigned char u[EVP_MAX_MD_SIZE];
    const auto wipe = [&u, &out] {
        OPENSSL_cleanse(u, sizeof u);
        OPENSSL_cleanse(out.data(), out.size());
    };
    for (quint32 block = 1, done = 0; done < quint32(keyLength); ++block) {
        const unsigned char counter[4] = {uchar(block >> 24), uchar(block >> 16), uchar(block >> 8),
                                          uchar(block)};
        // Each block starts from a copy of the keyed context.
        const MacContextPointer round(EVP_MAC_CTX_dup(keyed.get()), EVP_MAC_CTX_free);
        size_t n = 0;
        if (!round ||
            EVP_MAC_update(round.get(), reinterpret_cast<const uchar*>(salt.data()),
                           size_t(salt.size())) != 1 ||
            EVP_MAC_update(round.get(), counter, 4) != 1 ||
            EVP_MAC_final(round.get(), u, &n, sizeof u) != 1) {
            wipe();
            throw Error(QStringLiteral("the key derivation failed"));
        }
        const quint32 take = std::min<quint32>(quint32(mdLength), quint32(keyLength) - done);
        unsigned char* t = out.data() + done;
        std::memcpy(t, u, take);
        for (quint32 i = 1; i < iterations; ++i) {
            if ((i & 0xFFF) == 0 && cancel && cancel->load(std::memory_order_relaxed)) {
                wipe();
                return std::nullopt;
            }
            if (EVP_MAC_init(round.get(), nullptr, 0, nullptr) != 1 ||
                EVP_MAC_update(round.get(), u, mdLength) != 1 ||
                EVP_MAC_final(round.get(), u, &n, sizeof u) != 1) {
                wipe();
                throw Error(QStringLiteral("the key derivation failed"));
            }
            for (quint32 k = 0; k < take; ++k)
                t[k] ^= u[k];
        }
        done += take;
    }
    TSecret result(QByteArrayView(reinterpret_cast<const char*>(out.data()), keyLength));
    wipe();
    return result;
}

std::optional<TSecret> derivePasswordKey(QByteArrayView password, const TKeybag& keybag,
                                         const std::atomic_bool* cancel)
{
    if (keybag.hasDoubleDerivation()) {
        const std::optional<TSecret> first =
            pbkdf2(password, keybag.dpsl, *keybag.dpic, "SHA256", 32, cancel);
        if (!first)
            return std::nullopt;
        return pbkdf2(QByteArrayView(reinterpret_cast<const char*>(first->data()), first->size()),
                      keybag.salt, keybag.iter, "SHA1", 32, cancel);
    }
    return pbkdf2(password, keybag.salt, keybag.iter, "SHA1", 32, cancel);
}

std::optional<TSecret> aesUnwrap(const TSecret& kek, QByteArrayView wrapped)
{
    if (kek.size() != 32 || wrapped.size() < 24 || wrapped.size() % 8 != 0)
        return std::nullopt;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    if (!ctx)
        return std::nullopt;
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    std::vector<unsigned char> out(size_t(wrapped.size()), 0);
    int n = 0;
    int tail = 0;
    const bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_wrap(), nullptr, kek.data(), nullptr) == 1 &&
        EVP_DecryptUpdate(ctx.get(), out.data(), &n,
                          reinterpret_cast<const unsigned char*>(wrapped.data()),
                          int(wrapped.size())) == 1 &&
        n > 0 && EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) == 1;
    std::optional<TSecret> result;
    if (ok)
        result.emplace(QByteArrayView(reinterpret_cast<const char*>(out.data()), n + tail));
    OPENSSL_cleanse(out.data(), out.size());
    return result;
}

std::optional<TBackupKeys> TBackupKeys::unlock(const TKeybag& keybag, const TSecret& passwordKey)
{
    TBackupKeys keys;
    bool anyWrapped = false;
    for (const TKeybagClassKey& classKey : keybag.classKeys) {
        if (!(classKey.wrap & 2))
            continue;
        anyWrapped = true;
        if (std::optional<TSecret> key = aesUnwrap(passwordKey, classKey.wpky))
            keys.m_keys.insert_or_assign(classKey.clas, std::move(*key));
    }
    // A wrong password is exactly an unwrap whose integrity check fails, for every key.
    if (!anyWrapped || keys.m_keys.empty())
        return std::nullopt;
    return keys;
}

TUnlockResult unlockBackupKeys(QByteArrayView password, const TKeybag& keybag,
                               const std::atomic_bool* cancel,
                               std::unique_ptr<TBackupKeys>& keys)
{
    const std::optional<TSecret> key = derivePasswordKey(password, keybag, cancel);
    if (!key || (cancel && *cancel))
        return TUnlockResult::urCancelled;
    std::optional<TBackupKeys> unlocked = TBackupKeys::unlock(keybag, *key);
    if (!unlocked)
        return TUnlockResult::urWrongPassword;
    keys = std::make_unique<TBackupKeys>(std::move(*unlocked));
    return TUnlockResult::urUnlocked;
}

bool TBackupKeys::hasClass(quint32 protectionClass) const
{
    return m_keys.count(protectionClass) != 0;
}

std::optional<TSecret> TBackupKeys::fileKey(QByteArrayView classAndWrappedKey) const
{
    if (classAndWrappedKey.size() != 44)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(classAndWrappedKey.data());
    const quint32 clas =
        quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
    return fileKey(clas, classAndWrappedKey.sliced(4));
}

std::optional<TSecret> TBackupKeys::fileKey(quint32 protectionClass,
                                            QByteArrayView wrappedKey) const
{
    const auto it = m_keys.find(protectionClass);
    if (it == m_keys.end())
        return std::nullopt;
    return aesUnwrap(it->second, wrappedKey);
}

void TBackupKeys::wipe()
{
    for (auto& [clas, key] : m_keys)
        key.wipe();
    m_keys.clear();
}

namespace {

constexpr int kBlock = 16;

// Valid PKCS#7 padding: the last byte n in 1..16 and the last n bytes all n.
int paddingLength(const unsigned char* block16)
{
    const int n = block16[kBlock - 1];
    if (n < 1 || n > kBlock)
        return -1;
    for (int i = kBlock - n; i < kBlock; ++i)
        if (block16[i] != n)
            return -1;
    return n;
}

// Decryption threads for every stream of the process: one per core. The pool never runs GUI
// work, so a decryption never waits behind thumbnails.
QThreadPool& decryptionPool()
{
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool; // lives to the end of the process, as its threads may
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        return p;
    }();
    return *pool;
}

// One chunk of ciphertext on its way: read, decrypted in place (on a pool thread), written.
struct TChunk
{
    QByteArray bytes;
    int length = 0;                  // whole blocks in bytes
    unsigned char iv[kBlock] = {};   // the ciphertext block before the chunk
    qint64 cipherEnd = 0;            // ciphertext bytes read up to the chunk's end
    bool done = false;
    bool ok = true;
};

// CBC decryption needs only the previous ciphertext block, so chunks decrypt independently.
bool decryptChunk(TChunk& chunk, const unsigned char* key)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    auto* data = reinterpret_cast<unsigned char*>(chunk.bytes.data());
    int produced = 0;
    return ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, chunk.iv) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           EVP_DecryptUpdate(ctx.get(), data, &produced, data, chunk.length) == 1 &&
           produced == chunk.length;
}

} // namespace

TDecryptResult decryptStream(QIODevice& in, QIODevice& out, const TSecret& key,
                             const std::function<bool(qint64)>& progress)
{
    if (key.size() != 32)
        throw Error(QStringLiteral("a file key is %1 bytes long, not 32").arg(key.size()));

    // Chunks are read and written in order on this thread while up to one per core decrypt
    // on the pool; a copy that fits one chunk is decrypted here, without a hand-over.
    QThreadPool& pool = decryptionPool();
    const size_t maxInFlight = size_t(pool.maxThreadCount()) + 1;
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::shared_ptr<TChunk>> inFlight;
    std::vector<std::shared_ptr<TChunk>> spare;

    TDecryptResult result;
    // The last whole block decrypted is held back until the input ends: it may be padding.
    unsigned char held[kBlock];
    bool holding = false;
    unsigned char nextIv[kBlock] = {}; // the first chunk's is the zero IV
    qint64 readSoFar = 0;
    qint64 reported = 0;
    bool atEnd = false;
    bool tail = false; // ciphertext short of a whole block at the end

    const auto waitForAll = [&] {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] {
            return std::all_of(inFlight.begin(), inFlight.end(),
                               [](const auto& c) { return c->done; });
        });
    };
    const auto cleanup = [&] {
        waitForAll(); // no pool thread may still use a buffer
        // Plaintext lies only in chunks not yet written; written ones were wiped then.
        for (const auto& c : inFlight)
            OPENSSL_cleanse(c->bytes.data(), size_t(c->length));
        OPENSSL_cleanse(held, sizeof held);
    };
    const auto write = [&out, &result](const void* data, qint64 n) {
        if (n > 0 && out.write(static_cast<const char*>(data), n) != n)
            throw Error(QStringLiteral("cannot write a decrypted copy: %1").arg(out.errorString()));
        result.bytesWritten += n;
    };
    const auto report = [&](qint64 done) {
        reported = done;
        if (progress && !progress(done))
            throw Error(QStringLiteral("cancelled"));
    };
    // Writes the oldest chunk once it is decrypted.
    const auto writeOldest = [&] {
        std::shared_ptr<TChunk> chunk = inFlight.front();
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&chunk] { return chunk->done; });
        }
        if (!chunk->ok)
            throw Error(QStringLiteral("the decryption failed"));
        const auto* plain = reinterpret_cast<const unsigned char*>(chunk->bytes.constData());
        if (holding)
            write(held, kBlock);
        write(plain, chunk->length - kBlock);
        std::memcpy(held, plain + chunk->length - kBlock, kBlock);
        holding = true;
        OPENSSL_cleanse(chunk->bytes.data(), size_t(chunk->length));
        inFlight.pop_front();
        spare.push_back(std::move(chunk));
        report(inFlight.empty() && atEnd ? readSoFar : spare.back()->cipherEnd);
    };

    try {
        while (!atEnd) {
            std::shared_ptr<TChunk> chunk;
            if (!spare.empty()) {
                chunk = std::move(spare.back());
                spare.pop_back();
            } else {
                // A file of known size that ends within a chunk gets a buffer of its size and a
                // block more, so that its end is seen in this chunk (exports of many small
                // files allocate no more than they read). Whole blocks, so that only the end
                // of the input leaves a chunk short of one.
                qint64 capacity = kDecryptChunk;
                if (!in.isSequential())
                    capacity = std::clamp<qint64>(
                        (in.size() - in.pos()) / kBlock * kBlock + kBlock, kBlock, kDecryptChunk);
                chunk = std::make_shared<TChunk>();
                chunk->bytes.resize(capacity);
            }
            chunk->done = false;
            chunk->ok = true;
            // Fill the chunk: only the input's end leaves it short.
            const qint64 capacity = chunk->bytes.size();
            qint64 filled = 0;
            while (filled < capacity) {
                const qint64 n = in.read(chunk->bytes.data() + filled, capacity - filled);
                if (n < 0)
                    throw Error(
                        QStringLiteral("cannot read an encrypted copy: %1").arg(in.errorString()));
                if (n == 0) {
                    atEnd = true;
                    break;
                }
                filled += n;
            }
            readSoFar += filled;
            chunk->length = int(filled - filled % kBlock);
            tail = tail || filled % kBlock != 0;
            chunk->cipherEnd = readSoFar;
            if (chunk->length == 0) {
                spare.push_back(std::move(chunk));
                continue;
            }
            std::memcpy(chunk->iv, nextIv, kBlock);
            std::memcpy(nextIv, chunk->bytes.constData() + chunk->length - kBlock, kBlock);
            inFlight.push_back(chunk);
            if (atEnd && inFlight.size() == 1) {
                chunk->ok = decryptChunk(*chunk, key.data());
                chunk->done = true;
            } else {
                pool.start([chunk, &mutex, &finished, k = key.data()] {
                    const bool ok = decryptChunk(*chunk, k);
                    const std::lock_guard lock(mutex);
                    chunk->ok = ok;
                    chunk->done = true;
                    finished.notify_all();
                });
            }
            while (!inFlight.empty() && (inFlight.size() >= maxInFlight || atEnd))
                writeOldest();
        }
        // An input that ends on a chunk's edge is known to end only by a read of nothing.
        while (!inFlight.empty())
            writeOldest();
        if (readSoFar > reported)
            report(readSoFar);
        if (holding) {
            const int pad = tail ? -1 : paddingLength(held);
            if (pad > 0) {
                write(held, kBlock - pad);
            } else {
                write(held, kBlock);
                result.paddingValid = false;
            }
        } else {
            result.paddingValid = false; // no whole block at all
        }
        // A tail short of a block cannot be decrypted; the copy is damaged there.
        if (tail)
            result.paddingValid = false;
    } catch (...) {
        cleanup();
        throw;
    }
    cleanup();
    return result;
}

TDecryptResult decryptFile(const QString& src, const QString& dst, const TSecret& key)
{
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("cannot open %1: %2").arg(src, in.errorString()));
    QFile out(dst);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw Error(QStringLiteral("cannot create %1: %2").arg(dst, out.errorString()));
    try {
        TDecryptResult result = decryptStream(in, out, key);
        if (!out.flush())
            throw Error(QStringLiteral("cannot write %1: %2").arg(dst, out.errorString()));
        return result;
    } catch (...) {
        out.close();
        QFile::remove(dst);
        throw;
    }
}
