#include "OrbChunkStore.h"

#include "OrbChunker.h"
#include "OrbDeliveryManifest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include <openssl/evp.h>
#include <zstd.h>

namespace OrbDeliveryHash {

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

void Sha256::Add(const char* data, std::size_t size)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data, size);
}

QByteArray Sha256::HexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

QByteArray Sha256Hex(const QByteArray& data)
{
    Sha256 h;
    h.Add(data.constData(), std::size_t(data.size()));
    return h.HexResult();
}

bool IsHex(const QByteArray& text)
{
    if (text.size() != 64)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace OrbDeliveryHash

namespace {

void fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// One decompression context per thread, reset per frame: making one costs more than
// decoding a small chunk. Its window is bounded, so a hostile frame cannot make it
// reserve more than a chunk could ever need.
ZSTD_DCtx* threadContext()
{
    struct Holder {
        ZSTD_DCtx* dctx = nullptr;
        ~Holder() { ZSTD_freeDCtx(dctx); }
    };
    thread_local Holder holder;
    if (!holder.dctx) {
        holder.dctx = ZSTD_createDCtx();
        if (holder.dctx)
            ZSTD_DCtx_setParameter(holder.dctx, ZSTD_d_windowLogMax, 21);
    } else {
        ZSTD_DCtx_reset(holder.dctx, ZSTD_reset_session_only);
    }
    return holder.dctx;
}

} // namespace

OrbChunkStore::OrbChunkStore(QString root) : m_root(std::move(root)) {}

QString OrbChunkStore::RelativePath(const QByteArray& hexHash)
{
    return QStringLiteral("chunks/%1/%2.zst").arg(QString::fromLatin1(hexHash.left(2)), QString::fromLatin1(hexHash));
}

QString OrbChunkStore::PathOf(const QByteArray& hexHash) const { return m_root + QLatin1Char('/') + RelativePath(hexHash); }

bool OrbChunkStore::Contains(const QByteArray& hexHash) const
{
    return OrbDeliveryHash::IsHex(hexHash) && QFileInfo(PathOf(hexHash)).isFile();
}

bool OrbChunkStore::Put(const QByteArray& data, Stored& stored, QString* error)
{
    stored = Stored();
    stored.hash = OrbDeliveryHash::Sha256Hex(data);
    const QString path = PathOf(stored.hash);
    if (QFileInfo(path).isFile()) {
        QFile file(path);
        QByteArray decoded;
        if (file.open(QIODevice::ReadOnly) && file.size() <= qint64(ZSTD_compressBound(OrbChunker::kMaxSize))) {
            const QByteArray frame = file.readAll();
            if (Decode(stored.hash, data.size(), frame.constData(), frame.size(), decoded)) {
                stored.compressedSize = frame.size();
                stored.frameHash = OrbDeliveryHash::Sha256Hex(frame);
                return true;
            }
        }
        // Damaged or foreign: written again below.
    }
    QByteArray frame(int(ZSTD_compressBound(std::size_t(data.size()))), Qt::Uninitialized);
    const std::size_t n = ZSTD_compress(frame.data(), std::size_t(frame.size()), data.constData(),
                                        std::size_t(data.size()), kCompressionLevel);
    if (ZSTD_isError(n)) {
        fail(error, QStringLiteral("cannot compress chunk %1: %2").arg(QString::fromLatin1(stored.hash), QString::fromUtf8(ZSTD_getErrorName(n))));
        return false;
    }
    frame.truncate(int(n));
    QByteArray decoded;
    QString why;
    if (!Decode(stored.hash, data.size(), frame.constData(), frame.size(), decoded, &why)) {
        fail(error, QStringLiteral("chunk %1 does not decode to its data: %2").arg(QString::fromLatin1(stored.hash), why));
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).path())) {
        fail(error, QStringLiteral("cannot create the folder of %1").arg(path));
        return false;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(frame) != frame.size() || !out.commit()) {
        fail(error, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        return false;
    }
    stored.compressedSize = frame.size();
    stored.frameHash = OrbDeliveryHash::Sha256Hex(frame);
    stored.added = true;
    return true;
}

bool OrbChunkStore::Get(const QByteArray& hexHash, std::int64_t declaredSize, QByteArray& out, QString* error) const
{
    out.clear();
    if (!OrbDeliveryHash::IsHex(hexHash)) {
        fail(error, QStringLiteral("not a chunk hash: %1").arg(QString::fromLatin1(hexHash.left(80))));
        return false;
    }
    QFile file(PathOf(hexHash));
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("chunk %1 missing: %2").arg(QString::fromLatin1(hexHash), file.errorString()));
        return false;
    }
    // A frame never needs more than the bound of its largest allowed content.
    const qint64 bound = qint64(ZSTD_compressBound(OrbChunker::kMaxSize));
    if (file.size() > bound) {
        fail(error, QStringLiteral("chunk %1: compressed file too large (%2 bytes)").arg(QString::fromLatin1(hexHash)).arg(file.size()));
        return false;
    }
    const QByteArray frame = file.readAll();
    return Decode(hexHash, declaredSize, frame.constData(), frame.size(), out, error);
}

bool OrbChunkStore::Decode(const QByteArray& hexHash, std::int64_t declaredSize, const char* frame, std::int64_t frameSize,
                           QByteArray& out, QString* error, const QByteArray& frameHash)
{
    // out keeps its allocation (resize, never clear): a caller decoding many chunks passes
    // the same buffer. A refused chunk leaves it empty.
    auto refuse = [&out, error](const QString& text) {
        out.resize(0);
        fail(error, text);
        return false;
    };
    const QString name = QString::fromLatin1(hexHash.left(80));
    if (!OrbDeliveryHash::IsHex(hexHash))
        return refuse(QStringLiteral("not a chunk hash: %1").arg(name));
    if (declaredSize < 0 || declaredSize > std::int64_t(OrbChunker::kMaxSize))
        return refuse(QStringLiteral("chunk %1: declared size %2 is beyond the chunk limit").arg(name).arg(declaredSize));
    if (frameSize > std::int64_t(ZSTD_compressBound(OrbChunker::kMaxSize)))
        return refuse(QStringLiteral("chunk %1: compressed frame too large (%2 bytes)").arg(name).arg(frameSize));
    // Authenticated before the decoder sees a byte of it.
    if (!frameHash.isEmpty() &&
        OrbDeliveryHash::Sha256Hex(QByteArray::fromRawData(frame, qsizetype(std::max<std::int64_t>(frameSize, 0)))) != frameHash)
        return refuse(QStringLiteral("chunk %1: frame does not match its hash").arg(name));
    ZSTD_DCtx* dctx = threadContext();
    if (!dctx)
        return refuse(QStringLiteral("chunk %1: out of memory").arg(name));

    // Bounded output: one byte more than declared tells "larger" apart from "exact".
    out.resize(qsizetype(declaredSize) + 1);
    ZSTD_inBuffer in{frame, std::size_t(std::max<std::int64_t>(frameSize, 0)), 0};
    ZSTD_outBuffer outBuf{out.data(), std::size_t(out.size()), 0};
    std::size_t rc = 1;
    bool bad = false;
    while (in.pos < in.size && outBuf.pos < outBuf.size) {
        rc = ZSTD_decompressStream(dctx, &outBuf, &in);
        if (ZSTD_isError(rc)) {
            bad = true;
            break;
        }
    }
    if (bad || frameSize <= 0)
        return refuse(QStringLiteral("chunk %1: not a valid zstd frame").arg(name));
    if (outBuf.pos > std::size_t(declaredSize))
        return refuse(QStringLiteral("chunk %1: decompresses to more than its declared %2 bytes").arg(name).arg(declaredSize));
    if (rc != 0 || in.pos < in.size)
        return refuse(QStringLiteral("chunk %1: truncated frame").arg(name));
    if (outBuf.pos != std::size_t(declaredSize))
        return refuse(QStringLiteral("chunk %1: decompresses to %2 bytes, %3 declared").arg(name).arg(qulonglong(outBuf.pos)).arg(declaredSize));
    out.resize(qsizetype(declaredSize));
    if (frameHash.isEmpty() && OrbDeliveryHash::Sha256Hex(out) != hexHash)
        return refuse(QStringLiteral("chunk %1: content does not match its hash").arg(name));
    return true;
}

bool OrbChunkStore::Assemble(const OrbDeliveryFile& entry, const QString& path, QString* error) const
{
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
        fail(error, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        return false;
    }
    OrbDeliveryHash::Sha256 whole;
    for (const OrbDeliveryChunk& c : entry.chunks) {
        QByteArray data;
        if (!Get(c.hash, c.size, data, error)) {
            out.cancelWriting();
            return false;
        }
        whole.Add(data.constData(), std::size_t(data.size()));
        if (out.write(data) != data.size()) {
            fail(error, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
            out.cancelWriting();
            return false;
        }
    }
    if (whole.HexResult() != entry.sha256) {
        fail(error, QStringLiteral("%1: assembled bytes do not match the file's hash").arg(entry.path));
        out.cancelWriting();
        return false;
    }
    if (!out.commit()) {
        fail(error, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
        return false;
    }
    if (entry.executable)
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                        QFileDevice::ExeOther);
    return true;
}
