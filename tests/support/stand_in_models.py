#!/usr/bin/env python3
"""Writes tiny ONNX models with the input and output names and shapes the
program expects, for tests that cannot ship real model weights.

usage: stand_in_models.py KIND OUTPUT_FILE
kinds:
  affine          x float[1,3] -> y = 2x + 1; n int64[1,2] -> m = n (passes through)
  face-detector   input float[1,3,640,640] -> cls_/obj_/bbox_/kps_ for strides 8, 16, 32;
                  one face when the picture is bright, none when it is dark
  face-embedder   data float[1,3,112,112] -> fc1 float[1,128] from the channel means
  face-embedder-512  the same with 512 values
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def affine(path):
    nodes = [
        helper.make_node("Mul", ["x", "two"], ["x2"]),
        helper.make_node("Add", ["x2", "one"], ["y"]),
        helper.make_node("Identity", ["n"], ["m"]),
    ]
    graph = helper.make_graph(
        nodes, "affine",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 3]),
         helper.make_tensor_value_info("n", TensorProto.INT64, [1, 2])],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 3]),
         helper.make_tensor_value_info("m", TensorProto.INT64, [1, 2])],
        [const("two", np.float32(2.0)), const("one", np.float32(1.0))])
    save(graph, path)


# The one face of a bright picture: stride 32, cell row 5, column 5, a box of
# 128 letterbox pixels centred at (176, 176) with landmarks where a face has them.
FACE_STRIDE, FACE_ROW, FACE_COL = 32, 5, 5
FACE_POINTS = [(150, 160), (202, 160), (176, 186), (154, 212), (198, 212)]


def face_detector(path):
    nodes = [
        # brightness in 0..1, pushed to 1 for anything but a dark picture
        helper.make_node("ReduceMean", ["input"], ["mean"], keepdims=0),
        helper.make_node("Div", ["mean", "c64"], ["m1"]),
        helper.make_node("Clip", ["m1", "zero", "unit"], ["level"]),
    ]
    inits = [const("c64", np.float32(64.0)), const("zero", np.float32(0.0)),
             const("unit", np.float32(1.0))]
    outputs = []
    for s in (8, 16, 32):
        g = 640 // s
        n = g * g
        mask = np.zeros((1, n, 1), np.float32)
        bbox = np.zeros((1, n, 4), np.float32)
        kps = np.zeros((1, n, 10), np.float32)
        if s == FACE_STRIDE:
            e = FACE_ROW * g + FACE_COL
            mask[0, e, 0] = 1.0
            bbox[0, e] = [0.5, 0.5, np.log(4.0), np.log(4.0)]
            for i, (px, py) in enumerate(FACE_POINTS):
                kps[0, e, 2 * i] = px / s - FACE_COL
                kps[0, e, 2 * i + 1] = py / s - FACE_ROW
        inits += [const(f"mask_{s}", mask), const(f"box_{s}", bbox), const(f"pts_{s}", kps)]
        nodes += [
            helper.make_node("Mul", [f"mask_{s}", "level"], [f"cls_{s}"]),
            helper.make_node("Identity", [f"cls_{s}"], [f"obj_{s}"]),
            helper.make_node("Identity", [f"box_{s}"], [f"bbox_{s}"]),
            helper.make_node("Identity", [f"pts_{s}"], [f"kps_{s}"]),
        ]
        outputs += [
            helper.make_tensor_value_info(f"cls_{s}", TensorProto.FLOAT, [1, n, 1]),
            helper.make_tensor_value_info(f"obj_{s}", TensorProto.FLOAT, [1, n, 1]),
            helper.make_tensor_value_info(f"bbox_{s}", TensorProto.FLOAT, [1, n, 4]),
            helper.make_tensor_value_info(f"kps_{s}", TensorProto.FLOAT, [1, n, 10]),
        ]
    graph = helper.make_graph(
        nodes, "face_detector",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 640, 640])],
        outputs, inits)
    save(graph, path)


def face_embedder(path, dim):
    rng = np.random.default_rng(7)
    nodes = [
        helper.make_node("ReduceMean", ["data"], ["means"], axes=[2, 3], keepdims=0),
        helper.make_node("MatMul", ["means", "w"], ["proj"]),
        helper.make_node("Add", ["proj", "b"], ["fc1"]),
    ]
    graph = helper.make_graph(
        nodes, "face_embedder",
        [helper.make_tensor_value_info("data", TensorProto.FLOAT, [1, 3, 112, 112])],
        [helper.make_tensor_value_info("fc1", TensorProto.FLOAT, [1, dim])],
        [const("w", rng.standard_normal((3, dim)).astype(np.float32)),
         const("b", rng.standard_normal(dim).astype(np.float32))])
    save(graph, path)


def main():
    kind, path = sys.argv[1], sys.argv[2]
    if kind == "affine":
        affine(path)
    elif kind == "face-detector":
        face_detector(path)
    elif kind == "face-embedder":
        face_embedder(path, 128)
    elif kind == "face-embedder-512":
        face_embedder(path, 512)
    else:
        sys.exit(f"unknown kind {kind}")


if __name__ == "__main__":
    main()
