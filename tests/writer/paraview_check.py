"""Opens an XDMF document with one of ParaView's XDMF readers and prints, per time step, the
time, the point and cell counts and the point, cell and field array names as JSON.

Run with pvpython: paraview_check.py <reader> <document>, reader one of XDMFReader (XDMF 2),
Xdmf3ReaderS, Xdmf3ReaderT."""
import json
import sys

from paraview import servermanager
from paraview.simple import Xdmf3ReaderS, Xdmf3ReaderT, XDMFReader

READERS = {"XDMFReader": XDMFReader, "Xdmf3ReaderS": Xdmf3ReaderS, "Xdmf3ReaderT": Xdmf3ReaderT}


def leaves(data):
    if data.IsA("vtkMultiBlockDataSet"):
        for i in range(data.GetNumberOfBlocks()):
            block = data.GetBlock(i)
            if block is not None:
                yield from leaves(block)
    else:
        yield data


def names(arrays):
    return sorted(arrays.GetArrayName(i) for i in range(arrays.GetNumberOfArrays()))


def describe(reader, time):
    reader.UpdatePipeline(time)
    data = servermanager.Fetch(reader)
    out = {"time": time, "points": 0, "cells": 0, "point": [], "cell": [], "field": [], "components": {}}
    for leaf in leaves(data):
        out["points"] += leaf.GetNumberOfPoints()
        out["cells"] += leaf.GetNumberOfCells()
        out["point"] += names(leaf.GetPointData())
        out["cell"] += names(leaf.GetCellData())
        out["field"] += names(leaf.GetFieldData())
        for arrays in (leaf.GetPointData(), leaf.GetCellData()):
            for i in range(arrays.GetNumberOfArrays()):
                out["components"][arrays.GetArrayName(i)] = arrays.GetArray(i).GetNumberOfComponents()
        cell_types = sorted({leaf.GetCellType(i) for i in range(leaf.GetNumberOfCells())})
        out["cellTypes"] = cell_types
    return out


def main():
    name = sys.argv[1]
    if name == "XDMFReader":
        reader = XDMFReader(FileNames=[sys.argv[2]])
    else:
        reader = READERS[name](FileName=[sys.argv[2]])
    times = list(reader.TimestepValues) if reader.TimestepValues else [0.0]
    if not isinstance(times, list):
        times = [times]
    print(json.dumps({"times": times, "steps": [describe(reader, t) for t in times]}))


main()
