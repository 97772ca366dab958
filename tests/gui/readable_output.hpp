#pragma once
// What a user's XDMF reader gets from a conversion's output folder, finished or cancelled.
#include <QDir>
#include <QString>
#include <QStringList>

#include <exception>
#include <stdexcept>

#include "tests/driver/output_check.hpp"

namespace guitest {

// Every XDMF document of `base` in `dir` (of the grid ids matching `grids`) is well-formed,
// describes at least one step, and every DataItem of it opens in its HDF5 file. Returns the
// number of steps of the first document, or -1 with the reason in `why`.
inline int readableSteps(const QString& dir, const QString& base, QString& why, const QString& grids = "*") {
  const QStringList docs = QDir(dir).entryList({base + "." + grids + ".xdmf"}, QDir::Files, QDir::Name);
  if (docs.isEmpty()) {
    why = "no XDMF document of " + base + " in " + dir;
    return -1;
  }
  int first = -1;
  try {
    for (const QString& name : docs) {
      const outcheck::Document doc = outcheck::parseXdmf((dir + "/" + name).toStdString());
      if (doc.steps.empty()) throw std::runtime_error(name.toStdString() + " describes no step");
      for (const outcheck::Step& step : doc.steps) {
        outcheck::resolve(dir.toStdString(), step.topology.ref);
        outcheck::resolve(dir.toStdString(), step.geometry.ref);
        for (const outcheck::Attribute& a : step.attributes) outcheck::resolve(dir.toStdString(), a.item.ref);
      }
      if (first < 0) first = static_cast<int>(doc.steps.size());
    }
  } catch (const std::exception& e) {
    why = e.what();
    return -1;
  }
  return first;
}

}  // namespace guitest
