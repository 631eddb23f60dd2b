/*
 * Loads the inference library at run time and drives it through its C function table. Sessions
 * share one process-wide runtime, found under a lock by runtime(); Session::load builds on it and
 * keeps a pointer to it, and Session::run wraps the caller's buffers as tensors, runs the model
 * and copies the results out. Failures reported by the library come back as error values, their
 * text taken by take_status, while small guard objects release library handles on early returns.
 */
#include "media/inference.hpp"

#include <dlfcn.h>
#include <onnxruntime_c_api.h>

#include <cstdlib>
#include <mutex>

#include <fmt/core.h>

#include "lib/log.hpp"
#include "lib/paths.hpp"

namespace tavrin::media::inference {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInferenceTarget = "tavrin_lib::media::inference";
constexpr const char* kEnvVar = "ORT_DYLIB_PATH";

// The opened runtime. Once a library works it stays loaded for the life of the
// process: unloading a runtime with live thread pools is not safe.
struct Runtime {
    void* handle = nullptr;
    const OrtApi* api = nullptr;
    // One environment serves every session: Session::load passes it to CreateSession.
    OrtEnv* env = nullptr;
};

// Held for the whole candidate search, so two threads making the first call cannot both open the
// library. g_runtime is set only on success; after a failure it stays null and the next call
// searches again.
std::mutex g_runtime_mu;
Runtime* g_runtime = nullptr;

// Consumes the status: the message belongs to it, so the text is copied before the release. The
// status must be non-null and must not be used afterwards.
std::string take_status(const OrtApi* api, OrtStatus* status) {
    std::string text = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return text;
}

std::expected<Runtime*, std::string> open_runtime(const fs::path& file) {
    // An absolute, explicit file only: a bare name would let the loader search
    // LD_LIBRARY_PATH and the system folders.
    if (!file.is_absolute())
        return std::unexpected(fmt::format("{}: not an absolute path", file.string()));
    // Clears an error left by an earlier loader call, so the text read below belongs to this
    // dlopen.
    dlerror();
    // RTLD_NOW resolves the symbols here, so an unresolved one is an error now and not in the
    // middle of a run; RTLD_LOCAL keeps the library's symbols from satisfying those of libraries
    // loaded later.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return std::unexpected(why ? std::string(why) : file.string() + ": cannot be opened");
    }
    using GetApiBase = const OrtApiBase* (*)();
    auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
    const OrtApiBase* base = get_base ? get_base() : nullptr;
    // GetApi gives null when the library is too old for the API version this was built against. A
    // file without the entry point ends as null too, so both cases share the branch below.
    const OrtApi* api = base ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (!api) {
        // Copied into a string before dlclose, since the version text lives in the library's own
        // memory.
        std::string version = base && base->GetVersionString ? base->GetVersionString() : "?";
        dlclose(handle);
        return std::unexpected(
            fmt::format("{}: no inference runtime of API version {} (library version {})",
                        file.string(), ORT_API_VERSION, version));
    }
    OrtEnv* env = nullptr;
    if (OrtStatus* st = api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "tavrin", &env)) {
        std::string text = take_status(api, st);
        // The library stays mapped: a half-initialised runtime may have started threads.
        return std::unexpected(text);
    }
    log::info(kInferenceTarget, "inference runtime {} loaded from {}", base->GetVersionString(),
              file.string());
    // Never deleted: sessions keep this raw pointer and call through its table even when they are
    // destroyed.
    return new Runtime{handle, api, env};
}

std::expected<Runtime*, std::string> runtime() {
    std::lock_guard lock(g_runtime_mu);
    if (g_runtime) return g_runtime;
    std::vector<fs::path> candidates;
    if (const char* env = std::getenv(kEnvVar); env && *env) {
        candidates.emplace_back(env);  // the user's explicit choice is the only one
    } else {
        candidates = default_runtime_candidates();
    }
    if (candidates.empty())
        return std::unexpected(fmt::format("{} not found", kRuntimeLibraryName));
    // The first failure is the one reported, even when a later candidate fails for another reason.
    std::string first_error;
    for (const auto& c : candidates) {
        std::error_code ec;
        // A lone candidate skips this check, so the error for a missing file is the loader's own
        // text.
        if (candidates.size() > 1 && !fs::exists(c, ec)) {
            if (first_error.empty()) first_error = fmt::format("{}: no such file", c.string());
            continue;
        }
        auto r = open_runtime(c);
        if (r) {
            g_runtime = *r;
            return g_runtime;
        }
        if (first_error.empty()) first_error = r.error();
    }
    return std::unexpected(first_error);
}

// The two types here are those InputTensor's variant can hold. A third would fall into the else
// branch and be labelled a 64-bit integer, so it needs a branch of its own.
template <typename T>
ONNXTensorElementDataType element_type_of() {
    if constexpr (std::is_same_v<T, float>)
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    else
        return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}

// Releases the values a run created, whatever way it ends.
struct ValueList {
    const OrtApi* api;
    // Entries may be null: output slots start that way and stay so if the run fails before filling
    // them.
    std::vector<OrtValue*> values;
    ~ValueList() {
        for (OrtValue* v : values)
            if (v) api->ReleaseValue(v);
    }
};

}  // namespace

// Gives zero to two paths, since either folder may be unknown. Whether a file exists there is left
// to runtime().
std::vector<fs::path> default_runtime_candidates() {
    std::vector<fs::path> out;
    if (auto exe = paths::current_exe(); exe && exe->has_parent_path())
        out.push_back(exe->parent_path() / kRuntimeLibraryName);
    if (auto res = paths::resource_dir()) out.push_back(*res / kRuntimeLibraryName);
    return out;
}

std::expected<void, std::string> ensure_runtime() {
    auto r = runtime();
    if (!r) return std::unexpected(r.error());
    return {};
}

// The span points into this tensor's own vector, so it is valid only while the tensor lives and
// its floats are unchanged.
std::expected<std::span<const float>, std::string> OutputTensor::as_floats() const {
    if (type != ElementType::Float)
        return std::unexpected(fmt::format("output {} does not hold 32-bit floats", name));
    return std::span<const float>(floats);
}

// The pointer is into `tensors` and dies with it or when the vector reallocates. If a name occurs
// twice, the first entry is returned.
const OutputTensor* Outputs::find(std::string_view name) const {
    for (const auto& t : tensors)
        if (t.name == name) return &t;
    return nullptr;
}

struct Session::Impl {
    Runtime* rt = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;

    // Also runs when Session::load fails half way, so either handle may still be null.
    ~Impl() {
        if (memory) rt->api->ReleaseMemoryInfo(memory);
        if (session) rt->api->ReleaseSession(session);
    }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header because destroying the unique_ptr needs the complete Impl.
// A moved-from session has a null impl_, so only assignment and destruction are allowed on it.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

const std::vector<std::string>& Session::input_names() const {
    return impl_->inputs;
}
const std::vector<std::string>& Session::output_names() const {
    return impl_->outputs;
}

std::expected<Session, SetupError> Session::load(const fs::path& model,
                                                 const SessionSettings& settings) {
    auto rt = runtime();
    if (!rt) return std::unexpected(SetupError{SetupStep::CreateOptions, rt.error()});
    const OrtApi* api = (*rt)->api;
    // Hands the status to take_status, which releases it, so each failing call below needs no
    // clean-up of its own.
    auto fail = [&](SetupStep step, OrtStatus* st) {
        return std::unexpected(SetupError{step, take_status(api, st)});
    };

    OrtSessionOptions* opts = nullptr;
    if (OrtStatus* st = api->CreateSessionOptions(&opts)) return fail(SetupStep::CreateOptions, st);
    // The options are needed only until the session is created; the guard frees them on every
    // return from here on.
    struct OptionsGuard {
        const OrtApi* api;
        OrtSessionOptions* opts;
        ~OptionsGuard() { api->ReleaseSessionOptions(opts); }
    } opts_guard{api, opts};
    if (OrtStatus* st = api->SetSessionGraphOptimizationLevel(
            opts, settings.all_optimisations ? ORT_ENABLE_ALL : ORT_DISABLE_ALL))
        return fail(SetupStep::Optimisation, st);
    if (OrtStatus* st = api->SetIntraOpNumThreads(opts, settings.intra_op_threads))
        return fail(SetupStep::Threads, st);

    auto impl = std::make_unique<Impl>();
    impl->rt = *rt;
    // The session goes straight into impl, so a failure in a later step releases it through ~Impl.
    if (OrtStatus* st = api->CreateSession((*rt)->env, model.c_str(), opts, &impl->session))
        return fail(SetupStep::Load, st);
    // Describes plain CPU memory; run() passes it along when it wraps the caller's buffers as
    // tensors.
    if (OrtStatus* st =
            api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &impl->memory))
        return fail(SetupStep::Load, st);

    // The default allocator belongs to the runtime and is not released here. It is needed because
    // the names below are allocated by the library and must go back through the same allocator.
    OrtAllocator* alloc = nullptr;
    if (OrtStatus* st = api->GetAllocatorWithDefaultOptions(&alloc))
        return fail(SetupStep::Load, st);
    auto read_names = [&](bool inputs, std::vector<std::string>& out) -> OrtStatus* {
        size_t n = 0;
        if (OrtStatus* st = inputs ? api->SessionGetInputCount(impl->session, &n)
                                   : api->SessionGetOutputCount(impl->session, &n))
            return st;
        for (size_t i = 0; i < n; ++i) {
            char* name = nullptr;
            if (OrtStatus* st = inputs ? api->SessionGetInputName(impl->session, i, alloc, &name)
                                       : api->SessionGetOutputName(impl->session, i, alloc, &name))
                return st;
            out.emplace_back(name);
            // The name is already copied, so a failed free does not fail the load; its status is
            // only released.
            if (OrtStatus* st = api->AllocatorFree(alloc, name)) api->ReleaseStatus(st);
        }
        return nullptr;
    };
    if (OrtStatus* st = read_names(true, impl->inputs)) return fail(SetupStep::Load, st);
    if (OrtStatus* st = read_names(false, impl->outputs)) return fail(SetupStep::Load, st);
    return Session(std::move(impl));
}

std::expected<Outputs, RunError> Session::run(std::span<const InputTensor> inputs,
                                              std::span<const std::string> wanted) const {
    const OrtApi* api = impl_->rt->api;
    auto error = [&](RunError::Kind kind, std::string text) {
        return std::unexpected(RunError{kind, std::move(text)});
    };

    // These tensors refer to the caller's memory without copying it, so the spans in `inputs` must
    // stay valid until Run returns.
    ValueList in_values{api, {}};
    std::vector<const char*> in_names;
    for (const auto& input : inputs) {
        // Starts at 1 so that an empty shape, a scalar, needs one value. Shape {1, 3, 224, 224}
        // needs 150528 values, and a zero dimension needs none.
        int64_t expected = 1;
        for (int64_t d : input.shape) {
            if (d < 0)
                return error(RunError::Kind::Input,
                             fmt::format("input {}: negative dimension", input.name));
            expected *= d;
        }
        OrtValue* value = nullptr;
        OrtStatus* st = std::visit(
            [&](auto span) -> OrtStatus* {
                using T = typename decltype(span)::element_type;
                using V = std::remove_const_t<T>;
                // A count mismatch leaves both the status and `value` null; the check after the
                // visit recognises it by that pair and words the error. Without this test the
                // library would be given a buffer that does not fit the shape.
                if (static_cast<int64_t>(span.size()) != expected) return nullptr;
                // The runtime takes a mutable pointer but only reads an input.
                return api->CreateTensorWithDataAsOrtValue(
                    impl_->memory, const_cast<V*>(span.data()), span.size() * sizeof(V),
                    input.shape.data(), input.shape.size(), element_type_of<V>(), &value);
            },
            input.data);
        if (st) return error(RunError::Kind::Input, take_status(api, st));
        if (!value) {
            std::size_t have = std::visit([](auto s) { return s.size(); }, input.data);
            return error(RunError::Kind::Input,
                         fmt::format("input {} holds {} values, its shape needs {}", input.name,
                                     have, expected));
        }
        in_values.values.push_back(value);
        // Pushed in step with the value, because Run pairs names and tensors by index. The pointer
        // is into the caller's InputTensor.
        in_names.push_back(input.name.c_str());
    }

    std::span<const std::string> names =
        wanted.empty() ? std::span<const std::string>(impl_->outputs) : wanted;
    std::vector<const char*> out_names;
    for (const auto& n : names) out_names.push_back(n.c_str());
    // Null slots ask Run to allocate the outputs itself; the list then owns them and releases them
    // when this function returns.
    ValueList out_values{api, std::vector<OrtValue*>(names.size(), nullptr)};
    if (OrtStatus* st = api->Run(impl_->session, nullptr, in_names.data(), in_values.values.data(),
                                 in_values.values.size(), out_names.data(), out_names.size(),
                                 out_values.values.data()))
        return error(RunError::Kind::Run, take_status(api, st));

    Outputs result;
    // Adds one entry per requested name, in the order asked, so positions in the result match
    // `names`.
    for (std::size_t i = 0; i < names.size(); ++i) {
        OutputTensor t;
        t.name = names[i];
        OrtValue* v = out_values.values[i];
        int is_tensor = 0;
        if (v) {
            // A failed query counts as "not a tensor" and does not fail the run, so the other
            // outputs stay readable.
            if (OrtStatus* st = api->IsTensor(v, &is_tensor)) {
                api->ReleaseStatus(st);
                is_tensor = 0;
            }
        }
        if (!is_tensor) {
            result.tensors.push_back(std::move(t));  // present, but not readable as numbers
            continue;
        }
        OrtTensorTypeAndShapeInfo* info = nullptr;
        if (OrtStatus* st = api->GetTensorTypeAndShape(v, &info))
            return error(RunError::Kind::Run, take_status(api, st));
        ONNXTensorElementDataType type{};
        size_t dims = 0, count = 0;
        // `st` carries the first failure through the chain and skips the later queries, so `info`
        // is released exactly once before the status is examined.
        OrtStatus* st = api->GetTensorElementType(info, &type);
        if (!st) st = api->GetDimensionsCount(info, &dims);
        if (!st) {
            // GetDimensions writes `dims` numbers into this buffer, so it must be sized first.
            t.shape.resize(dims);
            st = api->GetDimensions(info, t.shape.data(), dims);
        }
        if (!st) st = api->GetTensorShapeElementCount(info, &count);
        api->ReleaseTensorTypeAndShapeInfo(info);
        if (st) return error(RunError::Kind::Run, take_status(api, st));
        // Stays null for other element types: such an output keeps its name and shape, has type
        // Other, and its data is not read.
        void* data = nullptr;
        if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT ||
            type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
            if (OrtStatus* s = api->GetTensorMutableData(v, &data))
                return error(RunError::Kind::Run, take_status(api, s));
        }
        if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
            t.type = ElementType::Float;
            const auto* p = static_cast<const float*>(data);
            // Copied, since the library's buffer goes away with out_values. `count` is the product
            // of the dimensions, so shape {1, 1000} copies 1000 floats.
            t.floats.assign(p, p + count);
        } else if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64) {
            t.type = ElementType::Int64;
            const auto* p = static_cast<const int64_t*>(data);
            t.ints.assign(p, p + count);
        }
        result.tensors.push_back(std::move(t));
    }
    return result;
}

}  // namespace tavrin::media::inference
