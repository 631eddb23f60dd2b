#include "app/startup.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "commands/dispatch.hpp"
#include "commands/places.hpp"
#include "diagnostics/crash.hpp"
#include "diagnostics/session.hpp"
#include "domain/datetime.hpp"
#include "index/migrations.hpp"
#include "index/sort_keys.hpp"
#include "lib/atomic_file.hpp"
#include "lib/blocking_pool.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "app/services.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "shell/bridge.hpp"
#include "shell/endpoint_format.hpp"
#include "shell/event_hub.hpp"
#include "shell/event_loop.hpp"
#include "shell/instance.hpp"
#include "shell/scripted_dialogs.hpp"
#include "shell/shell_app.hpp"
#include "shell/window.hpp"

namespace tavrin {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrin_lib";
constexpr const char* kOrtEnv = "ORT_DYLIB_PATH";
// The versioned name is the one the npm package ships.
constexpr const char* kOrtLibs[] = {"libonnxruntime.so.1", "libonnxruntime.so"};
constexpr std::size_t kBlockingThreads = 12;
constexpr const char* kEndpointFile = "bridge-endpoint.json";

bool is_regular_file_followed(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows symbolic links
}

bool try_set_ort(const fs::path& candidate) {
    if (!is_regular_file_followed(candidate)) return false;
    setenv(kOrtEnv, candidate.c_str(), 1);
    log::info(kTarget, "inference runtime library: {}", candidate.string());
    return true;
}

std::optional<int32_t> current_utc_offset_min() {
    if (auto lt = domain::local_time_of(now_unix_secs())) return lt->offset_min;
    return std::nullopt;
}

}  // namespace

void locate_onnx_runtime_first_pass(const std::optional<fs::path>& exe_dir) {
    if (std::getenv(kOrtEnv)) return;
    if (!exe_dir) return;
    const fs::path folders[] = {
        *exe_dir / "onnxruntime/lib",
        *exe_dir,
        *exe_dir / "../share/tavrin/onnxruntime/lib",
        *exe_dir / "../share/tavrin",
    };
    for (const auto& f : folders)
        for (const char* name : kOrtLibs)
            if (try_set_ort(f / name)) return;
}

void locate_onnx_runtime_second_pass(const std::optional<fs::path>& resource_dir,
                                     const fs::path&) {
    // The per-user data folder is never searched: any program of the user can
    // write there, and the library is loaded into this process.
    if (std::getenv(kOrtEnv) || !resource_dir) return;
    for (const char* name : kOrtLibs)
        if (try_set_ort(*resource_dir / "onnxruntime/lib" / name)) return;
}

Result<std::shared_ptr<AppState>> setup_app(commands::JobStates& jobs) {
    std::optional<fs::path> exe_dir;
    if (auto exe = paths::current_exe(); exe && exe->has_parent_path())
        exe_dir = exe->parent_path();
    locate_onnx_runtime_first_pass(exe_dir);

    auto data_dir = paths::app_data_dir();
    if (!data_dir) return fail(data_dir.error());
    std::error_code ec;
    fs::create_directories(*data_dir, ec);
    if (ec) return fail(AppError::io(ec));

    diagnostics::open_diagnostics_session(paths::app_data_dir(), paths::app_log_dir());

    std::optional<fs::path> resources;
    if (auto r = paths::resource_dir()) resources = *r;
    locate_onnx_runtime_second_pass(resources, *data_dir);
    if (!std::getenv(kOrtEnv)) log::info(kTarget, "inference runtime library not found");

    fs::path db_path = *data_dir / "library.sqlite";
    auto conn = index::open_library_db(db_path);
    if (!conn) return fail(conn.error());
    if (auto r = index::refresh_sort_keys(*conn, current_utc_offset_min()); !r) {
        conn->close();
        return fail(r.error());
    }
    log::info(kTarget, "图库数据库就绪，schema 版本 {}", index::kSchemaVersion);

    auto cache_dir = paths::app_cache_dir();
    if (!cache_dir) {
        conn->close();
        return fail(cache_dir.error());
    }
    fs::path thumb_root = *cache_dir / "thumbs";

    auto model_dir = services::theme_model_dir();
    fs::path models = model_dir ? *model_dir : *data_dir / "models" / "siglip2-base-patch16-256";
    jobs.themes.query_tower = services::init_query_text_tower(models);

    auto state = std::make_shared<AppState>(std::move(*conn), db_path, thumb_root);
    // Before any command can arrive: file work a crash interrupted is finished or
    // rolled back, so the index agrees with the disk again.
    services::settle_open_journals(*state);
    return state;
}

void on_exit_event() {
    diagnostics::mark_clean_exit();
}

Result<LaunchOptions> parse_launch_options(int argc, char** argv) {
    LaunchOptions opts;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        opts.args.push_back(a);
        if (a == "--serve") {
            opts.serve = true;
            continue;
        }
        if (a == "--version") {
            if (opts.action == LaunchOptions::Action::Run) opts.action = LaunchOptions::Action::Version;
            continue;
        }
        if (a == "--help" || a == "-h") {
            opts.action = LaunchOptions::Action::Help;
            continue;
        }
        if (a == "--drop-answer" || a.starts_with("--drop-answer=")) {
            std::string text;
            if (a == "--drop-answer") {
                if (i + 1 >= argc)
                    return fail(AppError::invalid_argument("--drop-answer 后面缺少路径"));
                text = argv[++i];
                opts.args.push_back(text);
            } else {
                text = a.substr(std::string_view("--drop-answer=").size());
            }
            auto parsed = shell::parse_dialog_answer(text);
            if (!parsed) return fail(parsed.error());
            opts.drop_answers.push_back(std::move(*parsed));
            continue;
        }
        std::optional<std::string> answer;
        if (a == "--dialog-answer") {
            if (i + 1 >= argc)
                return fail(AppError::invalid_argument("--dialog-answer 后面缺少路径"));
            answer = argv[++i];
            opts.args.push_back(*answer);
        } else if (a.starts_with("--dialog-answer=")) {
            answer = a.substr(std::string_view("--dialog-answer=").size());
        }
        if (answer) {
            auto parsed = shell::parse_dialog_answer(*answer);
            if (!parsed) return fail(parsed.error());
            opts.dialog_answers.push_back(std::move(*parsed));
            continue;
        }
        // Guessing what an unknown word meant would start the program on the
        // real library, which may then be migrated by a build it was not meant for.
        return fail(AppError::invalid_argument("不认识的命令行参数 " + printable_for_terminal(a)));
    }
    return opts;
}

std::string launch_usage() {
    return "Usage: tavrin [--serve] [--dialog-answer PATHS]... [--drop-answer PATHS]...\n"
           "       tavrin --version | --help\n"
           "\n"
           "Opens the Tavrin window on the library of the per-user data folder.\n"
           "\n"
           "  --serve               run without a window and print the address of the page\n"
           "  --dialog-answer PATHS with --serve, for tests: the folders (absolute, joined by\n"
           "                        ':') the next folder dialog answers; '' cancels it\n"
           "  --drop-answer PATHS   with --serve, for tests: the files of the next drop\n"
           "  --version             print the version and exit\n"
           "  --help                print this help and exit\n";
}

namespace {

// The address and port the bridge had last time, so the page keeps its origin.
std::optional<shell::BridgeEndpoint> load_bridge_endpoint() {
    auto data = paths::app_data_dir();
    if (!data) return std::nullopt;
    std::error_code ec;
    fs::path file = *data / kEndpointFile;
    if (fs::file_size(file, ec) > 4096 || ec) return std::nullopt;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return std::nullopt;
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    auto e = shell::parse_endpoint_file(text);
    if (!e || !shell::is_loopback_endpoint(*e)) return std::nullopt;
    return e;
}

void save_bridge_endpoint(const shell::BridgeEndpoint& e) {
    auto data = paths::app_data_dir();
    if (!data) return;
    if (auto w = write_file_atomically(*data / kEndpointFile, shell::endpoint_file_text(e)); !w)
        log::warn(kTarget, "没能记下本机服务的地址：{}", w.error().display());
}

void print_serving_line(const std::string& url) {
    std::string line = "Tavrin serving at " + url + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int run(int argc, char** argv) {
    // The command line is read before anything else: a question about the
    // program, or a word it does not know, never touches the data folder.
    auto parsed = parse_launch_options(argc, argv);
    if (!parsed) {
        std::string text = parsed.error().display() + "\n" + launch_usage();
        std::fwrite(text.data(), 1, text.size(), stderr);
        return 2;
    }
    LaunchOptions opts = std::move(*parsed);
    if (opts.action != LaunchOptions::Action::Run) {
        std::string text = opts.action == LaunchOptions::Action::Version
                               ? std::string("Tavrin ") + kAppVersion + "\n"
                               : launch_usage();
        std::fwrite(text.data(), 1, text.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    diagnostics::install_crash_handlers();
    if (sodium_init() < 0)
        diagnostics::panic("libsodium 初始化失败", __FILE__ ":" + std::to_string(__LINE__));

    if (auto logs = paths::app_log_dir()) log::init(*logs);

    // A second program on the same library would record the live one's session
    // as a crash and write beside it: the first one keeps the folder, and a
    // later launch hands over to it.
    std::optional<fs::path> data_dir;
    if (auto d = paths::app_data_dir()) {
        std::error_code ec;
        fs::create_directories(*d, ec);
        data_dir = *d;
        auto held = shell::lock_data_folder(*d);
        if (!held) {
            // Without the lock nothing keeps a second program off the library.
            std::string line = "Tavrin 无法启动：没能锁住数据文件夹 " + d->string() + "（" +
                               held.error().display() + "），无法确认没有另一个 Tavrin 在使用它\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            log::error(kTarget, "没能锁住数据文件夹：{}，这次启动退出", held.error().display());
            log::shutdown();
            return 1;
        }
        if (!*held) {
            if (!opts.serve) {
                if (auto raised = shell::raise_running_instance(*d); raised) {
                    log::info(kTarget, "Tavrin 已在运行，已把它的窗口提到前面");
                    log::shutdown();
                    return 0;
                } else {
                    log::info(kTarget, "没能让正在运行的 Tavrin 把窗口提到前面：{}",
                              raised.error().display());
                }
            }
            std::string line = "Tavrin 已在运行：数据文件夹 " + d->string() +
                               " 正由另一个 Tavrin 使用，这次启动退出\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            log::warn(kTarget, "Tavrin 已在运行，数据文件夹正由另一个 Tavrin 使用，这次启动退出");
            log::shutdown();
            return 3;
        }
    }

    // The loop and the application handle live until the process ends: the
    // signal watch and job threads started by commands hold them, and may still
    // run while the process exits.
    shell::EventLoop& loop = *new shell::EventLoop();
    loop.install_signal_watch();

    // Alive, like the handle below, until the process ends: job threads use them.
    commands::JobStates& jobs = *new commands::JobStates;
    services::wire_job_states(jobs);
    auto state = setup_app(jobs);
    if (!state) {
        log::error(kTarget, "启动 Tavrin 失败: {}", state.error().display());
        log::shutdown();
        diagnostics::panic("启动 Tavrin 失败: " + state.error().display(),
                           __FILE__ ":" + std::to_string(__LINE__));
    }

    auto hub = shell::EventHub::create();
    shell::ShellApp& app = *new shell::ShellApp(*state, hub, loop);
    services::start_background_work(app, loop);

    BlockingPool pool(kBlockingThreads, "blocking");
    commands::Dispatcher dispatcher(app, jobs, pool,
                                    [hub](uint32_t id) { return hub->open_channel(id); });
    shell::Bridge bridge(
        app, [&dispatcher](std::string_view name, std::string_view body) {
            return dispatcher.answer_text(name, body);
        },
        hub, pool);
    services::register_media_routes();
    // A search finds a city by its English name on either page.
    commands::register_city_search_names();
    auto last_endpoint = load_bridge_endpoint();
    if (auto started = bridge.start(last_endpoint); !started) {
        log::error(kTarget, "启动 Tavrin 失败: {}", started.error().display());
        log::shutdown();
        diagnostics::panic("启动 Tavrin 失败: " + started.error().display(),
                           __FILE__ ":" + std::to_string(__LINE__));
    }

    if (bridge.endpoint() != last_endpoint) save_bridge_endpoint(bridge.endpoint());
    if (data_dir) {
        if (auto r = shell::record_running_instance(*data_dir, bridge.endpoint(), bridge.raise_key());
            !r)
            log::warn(kTarget, "没能记下正在运行的实例：{}", r.error().display());
    }

    int code = 0;
    if (opts.serve) {
        shell::set_folder_dialog_provider(
            shell::scripted_folder_dialogs(std::move(opts.dialog_answers)));
        shell::set_file_drop_provider(shell::scripted_file_drops(std::move(opts.drop_answers)));
        print_serving_line(bridge.url());
        code = loop.run();
    } else if (auto window = shell::run_window(bridge.url(), loop, app)) {
        code = *window;
    } else {
        log::error(kTarget, "窗口打不开，改为只在本机提供服务：{}", window.error().display());
        print_serving_line(bridge.url());
        code = loop.run();
    }

    bridge.stop();
    pool.shutdown();
    on_exit_event();
    log::info(kTarget, "exit with code {}", code);
    log::shutdown();
    // Scan, index, render and update threads run detached and hold the
    // application state. Leave without running destructors, so none of them
    // meets a torn-down object or static: every write they may be in the middle
    // of is journalled or atomic, as it must be for a killed process anyway.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace tavrin
