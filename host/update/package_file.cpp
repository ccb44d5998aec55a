/*
 * Stores package pieces in a temporary file and gives the content back as a view of mapped memory.
 * The first bytes() call makes the map and keeps it in the shared Storage, so copies reuse it, and
 * the next append() drops it because it would not cover the new bytes.
 */
#include "package_file.h"

#include <QDir>
#include <QTemporaryFile>

namespace nalvek::update {

struct PackageFile::Storage {
    QTemporaryFile file{QDir::temp().filePath(QStringLiteral("nalvek-update-XXXXXX"))};
    uchar* mapped = nullptr;  // the whole file, once bytes() was asked for
};

PackageFile::PackageFile(std::shared_ptr<Storage> storage) : storage_(std::move(storage))
{
}

Result<PackageFile> PackageFile::create()
{
    auto storage = std::make_shared<Storage>();
    if (!storage->file.open())
        return UpdateError{ErrorKind::Download,
                           QStringLiteral("update package cannot be stored: ") + storage->file.errorString()};
    return PackageFile(std::move(storage));
}

bool PackageFile::append(QByteArrayView piece)
{
    // Unmapping ends every view handed out earlier, including those obtained through a copy of
    // this object.
    if (storage_->mapped) {
        storage_->file.unmap(storage_->mapped);
        storage_->mapped = nullptr;
    }
    return storage_->file.write(piece.data(), piece.size()) == piece.size();
}

qint64 PackageFile::size() const
{
    return storage_->file.size();
}

QString PackageFile::errorString() const
{
    return storage_->file.errorString();
}

std::optional<QByteArrayView> PackageFile::bytes() const
{
    const qint64 size = storage_->file.size();
    // A range of zero bytes cannot be mapped, so an empty package is answered with an empty view
    // and not as an error.
    if (size == 0) return QByteArrayView();
    if (!storage_->mapped) {
        // The map shows the file and not QFile's write buffer, so pending bytes have to be written
        // out first.
        if (!storage_->file.flush()) return std::nullopt;
        storage_->mapped = storage_->file.map(0, size);
        if (!storage_->mapped) return std::nullopt;
    }
    return QByteArrayView(reinterpret_cast<const char*>(storage_->mapped), size);
}

}  // namespace nalvek::update
