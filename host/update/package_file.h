#pragma once

#include "update_error.h"

#include <QByteArrayView>
#include <QString>

#include <memory>
#include <optional>

class QTemporaryFile;

namespace nalvek::update {

// A downloaded package in a temporary file of its own, so its size is bound by the disk and not by
// memory. Copies share the file, which is removed with the last of them.
class PackageFile {
public:
    // A new empty file in the temporary folder.
    static Result<PackageFile> create();

    // False when the piece could not be written; errorString() says why.
    bool append(QByteArrayView piece);
    qint64 size() const;
    QString errorString() const;

    // The whole package, mapped from the file rather than read into memory; nothing when it
    // cannot be mapped (errorString() says why). Valid while this file lives and is not appended to.
    std::optional<QByteArrayView> bytes() const;

private:
    struct Storage;
    explicit PackageFile(std::shared_ptr<Storage> storage);

    std::shared_ptr<Storage> storage_;
};

}  // namespace nalvek::update
