"""Opens an XDMF document with one of ParaView's XDMF readers and prints, per time step, the
time, the point and cell counts, the point, cell and field array names and their component
counts as JSON; at the steps given by --steps (indices into the reader's time steps, negative
from the end) also the values the reader shows for every point and cell array.

Run with pvpython: paraview_check.py <reader> <document> [--steps I...],
reader one of XDMFReader (XDMF 2), Xdmf3ReaderS, Xdmf3ReaderT."""
import argparse
import json

from paraview import servermanager
from paraview.simple import Xdmf3ReaderS, Xdmf3ReaderT, XDMFReader
from vtk.util.numpy_support import vtk_to_numpy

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


def describe(reader, time, dump):
    reader.UpdatePipeline(time)
    data = servermanager.Fetch(reader)
    out = {"time": time, "points": 0, "cells": 0, "point": [], "cell": [], "field": [], "components": {}}
    values = {}
    for leaf in leaves(data):
        out["points"] += leaf.GetNumberOfPoints()
        out["cells"] += leaf.GetNumberOfCells()
        out["point"] += names(leaf.GetPointData())
        out["cell"] += names(leaf.GetCellData())
        out["field"] += names(leaf.GetFieldData())
        for center, arrays in (("point", leaf.GetPointData()), ("cell", leaf.GetCellData())):
            for i in range(arrays.GetNumberOfArrays()):
                array = arrays.GetArray(i)
                name = arrays.GetArrayName(i)
                out["components"][name] = array.GetNumberOfComponents()
                if dump:
                    entry = values.setdefault(name, {"center": center, "components": array.GetNumberOfComponents(),
                                                     "data": []})
                    entry["data"] += [float(v) for v in vtk_to_numpy(array).ravel()]
        cell_types = sorted({leaf.GetCellType(i) for i in range(leaf.GetNumberOfCells())})
        out["cellTypes"] = cell_types
    if dump:
        out["values"] = values
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reader", choices=sorted(READERS))
    parser.add_argument("document")
    parser.add_argument("--steps", nargs="*", type=int, default=[])
    args = parser.parse_args()
    if args.reader == "XDMFReader":
        reader = XDMFReader(FileNames=[args.document])
    else:
        reader = READERS[args.reader](FileName=[args.document])
    # A document with one time step gives a bare number, a static one nothing.
    stamps = reader.TimestepValues
    times = list(stamps) if hasattr(stamps, "__iter__") else [stamps] if stamps is not None else []
    times = times or [0.0]
    chosen = {i % len(times) for i in args.steps}
    steps = [describe(reader, t, i in chosen) for i, t in enumerate(times)]
    print(json.dumps({"times": times, "steps": steps}))


main()
