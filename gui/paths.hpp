#pragma once
#include <QFile>
#include <QString>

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

}  // namespace d3plot::gui
