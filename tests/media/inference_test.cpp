/*
 * Runs small generated ONNX models through load, run and lookup of outputs by name, then checks
 * that a bad file or bad input comes back as an error value. Each test writes its models into its
 * own temporary directory and loads a session from there. The input tensors hold spans over local
 * vectors, so those vectors have to outlive the run that reads them.
 */
#include "media/inference.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/stand_in_models.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::media::inference;

TEST(Inference, RunsAModelWithFloatAndIntegerTensors) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::write_stand_in_model("affine", dir / "affine.onnx"));
    auto session = Session::load(dir / "affine.onnx", {.intra_op_threads = 2});
    ASSERT_TRUE(session) << session.error().text;
    EXPECT_EQ(session->input_names(), (std::vector<std::string>{"x", "n"}));
    EXPECT_EQ(session->output_names(), (std::vector<std::string>{"y", "m"}));

    std::vector<float> x = {1.0f, -2.5f, 0.0f};
    // The second value does not fit in 32 bits, so an integer path that narrowed it would fail the
    // comparison with m below.
    std::vector<int64_t> n = {7, -9000000000};
    InputTensor inputs[] = {{"x", {1, 3}, std::span<const float>(x)},
                            {"n", {1, 2}, std::span<const int64_t>(n)}};
    auto out = session->run(inputs);
    ASSERT_TRUE(out) << out.error().text;
    const OutputTensor* y = out->find("y");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->shape, (std::vector<int64_t>{1, 3}));
    auto floats = y->as_floats();
    ASSERT_TRUE(floats);
    // The model gives y = 2x + 1: 1 becomes 3, -2.5 becomes -4 and 0 becomes 1. These values are
    // exact in binary, so plain equality is enough.
    EXPECT_EQ(std::vector<float>(floats->begin(), floats->end()),
              (std::vector<float>{3.0f, -4.0f, 1.0f}));
    const OutputTensor* m = out->find("m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ints, n);
    EXPECT_FALSE(m->as_floats());  // integers are not read as floats
    EXPECT_EQ(out->find("z"), nullptr);

    // Only the outputs asked for.
    std::string only_m[] = {"m"};
    auto some = session->run(inputs, only_m);
    ASSERT_TRUE(some);
    ASSERT_EQ(some->tensors.size(), 1u);
    EXPECT_EQ(some->tensors[0].name, "m");
}

TEST(Inference, FailuresAreValues) {
    testkit::TempDir dir;
    // A model file that is not there, and one that is no model.
    auto missing = Session::load(dir / "none.onnx", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().step, SetupStep::Load);
    testkit::write_file(dir / "junk.onnx", "not a model");
    auto junk = Session::load(dir / "junk.onnx", {});
    ASSERT_FALSE(junk);
    EXPECT_EQ(junk.error().step, SetupStep::Load);

    ASSERT_TRUE(testkit::write_stand_in_model("affine", dir / "affine.onnx"));
    auto session = Session::load(dir / "affine.onnx", {});
    ASSERT_TRUE(session);
    std::vector<float> two = {1.0f, 2.0f};
    std::vector<int64_t> n = {1, 2};
    // The shape {1, 3} calls for three floats but the span holds two; this mismatch is reported as
    // Input.
    InputTensor short_input[] = {{"x", {1, 3}, std::span<const float>(two)},
                                 {"n", {1, 2}, std::span<const int64_t>(n)}};
    auto r = session->run(short_input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunError::Kind::Input);
    std::vector<float> three = {1.0f, 2.0f, 3.0f};
    // Here shape and data agree and only the name is unknown to the model, which is reported as
    // Run instead.
    InputTensor wrong_name[] = {{"q", {1, 3}, std::span<const float>(three)},
                                {"n", {1, 2}, std::span<const int64_t>(n)}};
    r = session->run(wrong_name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, RunError::Kind::Run);
}
