#pragma once
#include <QDir>
#include <QFile>
#include <QString>
#include <QUrl>

#include <filesystem>

namespace d3plot::gui {

// Paths cross between QML (UTF-16 text) and the converter core (native bytes) through Qt's file
// name codec, so a name holding any character the file system allows arrives unchanged.
inline std::filesystem::path toPath(const QString& text) {
  const QByteArray bytes = QFile::encodeName(text);
  return std::filesystem::path(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
}

inline QString toQString(const std::filesystem::path& path) {
  const std::string& native = path.native();
  return QFile::decodeName(QByteArray(native.data(), static_cast<qsizetype>(native.size())));
}

// The local path a dialog's URL names, relative or absolute, or empty text for none. Qt 6.4's own
// save dialog hands a typed file name over as a URL without a scheme ("/folder/name.json"),
// which toLocalFile reads as no file at all; its parts are put back together as the dialog
// joined them (a '#' or '?' typed in the name ends in the fragment or the query of that URL).
// A name typed in its location bar arrives relative ("file:name.json").
inline QString localPathOf(const QUrl& url) {
  if (url.isLocalFile()) return url.toLocalFile();
  if (!url.scheme().isEmpty() || url.isEmpty()) return {};
  QString path = url.path(QUrl::FullyDecoded);
  if (url.hasQuery()) path += '?' + url.query(QUrl::FullyDecoded);
  if (url.hasFragment()) path += '#' + url.fragment(QUrl::FullyDecoded);
  return path;
}

// `path` taken in `folder` when it is relative (as a dialog that shows `folder` reads a name
// typed into it), else `path` itself. "." segments and doubled separators go; ".." stays, since
// a folder reached through a link has another parent than its name's.
inline QString pathInFolder(const QString& path, const QString& folder) {
  if (path.isEmpty() || !QDir::isRelativePath(path) || folder.isEmpty()) return path;
  const QString joined = QDir(folder).absoluteFilePath(path);
  return joined.split('/').contains("..") ? joined : QDir::cleanPath(joined);
}

}  // namespace d3plot::gui
