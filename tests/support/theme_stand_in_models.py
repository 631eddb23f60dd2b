#!/usr/bin/env python3
"""Writes tiny stand-ins of the image and text encoders of the theme index and
visual search, with the input and output names and shapes the program uses.

usage: theme_stand_in_models.py KIND OUTPUT_FILE
kinds:
  vision  pixel_values float[1,3,256,256] -> pooler_output float[1,8]: the mean of
          each colour plane turned towards one axis (red: 4, green: 5, blue: 6)
  text    input_ids int64[N,64] -> pooler_output float[N,8]: the sum of one axis
          per id (ids 3 to 7 each have their own axis; 0 to 2 none)
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

DIM = 8


def save(graph, path):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def vision(path):
    weights = np.zeros((3, DIM), np.float32)
    bias = np.zeros(DIM, np.float32)
    for channel, axis in enumerate((4, 5, 6)):
        weights[channel, axis] = 1.0
        bias[axis] = 1.0
    nodes = [
        helper.make_node("ReduceMean", ["pixel_values"], ["means"], axes=[2, 3], keepdims=0),
        helper.make_node("MatMul", ["means", "weights"], ["turned"]),
        helper.make_node("Add", ["turned", "bias"], ["pooler_output"]),
    ]
    graph = helper.make_graph(
        nodes, "vision",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, 256, 256])],
        [helper.make_tensor_value_info("pooler_output", TensorProto.FLOAT, [1, DIM])],
        [numpy_helper.from_array(weights, "weights"), numpy_helper.from_array(bias, "bias")])
    save(graph, path)


def text(path):
    table = np.zeros((16, DIM), np.float32)
    for token in range(3, 8):
        table[token, token] = 1.0
    nodes = [
        helper.make_node("Clip", ["input_ids", "low", "high"], ["ids"]),
        helper.make_node("Gather", ["table", "ids"], ["rows"], axis=0),
        helper.make_node("ReduceSum", ["rows", "axes"], ["pooler_output"], keepdims=0),
    ]
    graph = helper.make_graph(
        nodes, "text",
        [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", 64])],
        [helper.make_tensor_value_info("pooler_output", TensorProto.FLOAT, ["batch", DIM])],
        [numpy_helper.from_array(table, "table"),
         numpy_helper.from_array(np.array(0, np.int64), "low"),
         numpy_helper.from_array(np.array(15, np.int64), "high"),
         numpy_helper.from_array(np.array([1], np.int64), "axes")])
    save(graph, path)


if __name__ == "__main__":
    kinds = {"vision": vision, "text": text}
    if len(sys.argv) != 3 or sys.argv[1] not in kinds:
        sys.exit(__doc__)
    kinds[sys.argv[1]](sys.argv[2])
