/*
 * Runs the desktop window around a web view and carries toolkit events to the page. run_window
 * builds the window, connects the signal handlers and blocks in the main loop; the handlers share
 * one Window struct on its stack and report through the app handle. Navigation is held to the
 * page's origin, and outside links that the user follows go to the system opener. Folder dialogs
 * cross threads: a caller waits on a promise while the toolkit's thread shows the dialog. Teardown
 * cuts off new requests, then cancels waiting callers, then destroys the window.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/app.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/version.hpp"
#include "shell/dialogs.hpp"
#include "shell/event_loop.hpp"
#include "shell/instance.hpp"
#include "shell/opener.hpp"
#include "shell/window_policy.hpp"

namespace tavrin::shell {

namespace {

constexpr const char* kWindowTarget = "tavrin_lib::shell::window";
constexpr int kWidth = 1280;
constexpr int kHeight = 820;
constexpr int kMinWidth = 1024;
constexpr int kMinHeight = 640;
constexpr const char* kWebsite = "https://tavrin.app";

constexpr const char* kResizedEvent = "window://resized";
constexpr const char* kFullscreenEvent = "window://fullscreen";

// Lives on run_window's stack and reaches the signal handlers as their data pointer, so handlers
// and pending idle calls that hold it must be gone before run_window returns. It has no lock
// because it is used on the toolkit's thread only.
struct Window {
    AppHandle* app = nullptr;
    EventLoop* loop = nullptr;
    std::string url;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // -1 until the first allocation, which on_size_allocate records without an event.
    int width = -1;
    int height = -1;
    bool fullscreen = false;
    // An outside file drag is over the view.
    bool drag_inside = false;
    // A drop asked for the dragged URIs and waits for them.
    bool awaiting_drop_data = false;
    // Id of the queued report_leave call, 0 when none is pending. It is reset when that source
    // ends, so that a stale id is not given to g_source_remove.
    guint leave_source = 0;
};

// ---------------------------------------------------------------------------
// System opener

void open_outside(const std::string& link) {
    // `link` passed outside_link: it starts with its scheme, so the opener can
    // never take it for an option.
    if (auto r = spawn_detached({"xdg-open", link}); !r)
        log::warn(kWindowTarget, "could not start the system opener: {}", r.error().display());
}

// ---------------------------------------------------------------------------
// Navigation, responses, permissions

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The page never downloads anything; a response the view cannot show
        // would become a download.
        auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(rd)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    // What remains is a navigation or a new-window request, and both come as a navigation
    // decision, so the cast holds.
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    std::string target = uri ? uri : "";

    // Scheme, host and port must all match the page's: from port 8000, a link to port 9000 on the
    // same host falls through. So does a new-window request for the page's own origin, because of
    // its type.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && same_origin(target, w->url)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Everything else stays out of the window: no other origin, no new window.
    webkit_policy_decision_ignore(decision);
    // A script can start a navigation by itself; without this test it could launch the system
    // opener with no action by the user.
    bool by_user =
        webkit_navigation_action_is_user_gesture(action) ||
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    // The origin test matters here for new-window requests: one for the page's own origin is
    // refused, not shown in a browser. The opener gets the text outside_link returns, not the raw
    // target.
    if (auto link = outside_link(target); link && by_user && !same_origin(target, w->url)) {
        log::info(kWindowTarget, "opening an outside link with the system opener");
        open_outside(*link);
    } else {
        log::warn(kWindowTarget, "refused navigation away from the page");
    }
    return TRUE;
}

// The page needs none of the powerful features: every request is denied, and
// a query reports the feature as denied so the page never prompts.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    log::info(kWindowTarget, "denied permission request {}", G_OBJECT_TYPE_NAME(request));
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

// Only logs the reason; the window stays open and the view is not reloaded.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                          ? "exceeded the memory limit"
                          : "terminated by request";
    log::error(kWindowTarget, "web content process terminated ({})", why);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
    log::warn(kWindowTarget, "the page failed to load: {}", error ? error->message : "?");
    return FALSE;
}

// ---------------------------------------------------------------------------
// File drops. Drags that start outside the process and carry files are taken
// from the view and reported to the page as events; drags inside the page stay
// with the view.

void emit_drop(Window* w, const char* kind, const std::vector<std::string>* paths = nullptr) {
    Json payload = Json::object();
    payload["kind"] = kind;
    if (paths) payload["paths"] = *paths;
    w->app->emit(kFileDropEvent, payload);
}

// A source widget exists only for drags begun in this process. Links dragged from a browser may
// offer text/uri-list too; they pass here, and dropped_paths later leaves out what is not a local
// file.
bool is_outside_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
    return false;
}

// Fires again as the pointer moves, but drag_inside lets just the first motion of a drag emit
// "enter". FALSE passes other drags on to the view.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                        gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!is_outside_file_drag(context)) return FALSE;
    if (w->leave_source) {  // left and came back before the leave was reported
        g_source_remove(w->leave_source);
        w->leave_source = 0;
    }
    if (!w->drag_inside) {
        w->drag_inside = true;
        emit_drop(w, "enter");
    }
    // The source needs this reply to know that a drop is accepted here as a copy. Stopping the
    // signal keeps the view's own handler from answering the same motion.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    g_signal_stop_emission_by_name(widget, "drag-motion");
    return TRUE;
}

// Idle callback queued by on_drag_leave. A drop in the meantime silences it in one of two ways:
// awaiting_drop_data is set while the data is on its way, and drag_inside is already false once
// the data has arrived.
gboolean report_leave(gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->leave_source = 0;
    if (w->drag_inside && !w->awaiting_drop_data) {
        w->drag_inside = false;
        emit_drop(w, "leave");
    }
    return G_SOURCE_REMOVE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!w->drag_inside || !is_outside_file_drag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // The toolkit sends a leave right before every drop; only a leave that no
    // drop follows in the same turn is a real one.
    if (!w->leave_source) w->leave_source = g_idle_add(report_leave, w);
}

// Only requests the dragged data; on_drag_data_received finishes the drop. TRUE claims the drop,
// which obliges that handler to call gtk_drag_finish.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                      gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (!is_outside_file_drag(context)) return FALSE;
    // Set before the request, so that the reply is recognised whenever it comes.
    w->awaiting_drop_data = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    g_signal_stop_emission_by_name(widget, "drag-drop");
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // The view may request drag data of its own; replies not asked for here go on to it.
    if (!w->awaiting_drop_data) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    w->awaiting_drop_data = false;
    w->drag_inside = false;
    std::vector<std::string> uris;
    // The list is null when the selection holds no URIs. The drop is still emitted then, with no
    // paths, so the page learns that the drag has ended.
    if (gchar** list = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
        g_strfreev(list);
    }
    std::vector<std::string> paths = dropped_paths(uris);
    emit_drop(w, "drop", &paths);
    gtk_drag_finish(context, TRUE, FALSE, time);
}

// ---------------------------------------------------------------------------
// Window events

// After the allocation, so the size read back is the new one.
void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
    // Allocation also runs for layout changes that leave the window's size alone. If the first
    // call reads 1280x820, it only replaces the -1 values; a later 1300x820 emits one event, and a
    // repeat of it emits none.
    if (width != w->width || height != w->height) {
        bool first = w->width < 0;
        w->width = width;
        w->height = height;
        if (!first) w->app->emit(kResizedEvent, Json{{"width", width}, {"height", height}});
    }
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<Window*>(data);
    // The signal also reports changes such as focus and maximising, which the mask filters out.
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
        bool fs = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (fs != w->fullscreen) {
            w->fullscreen = fs;
            w->app->emit(kFullscreenEvent, Json{{"fullscreen", fs}});
        }
    }
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    // Closing the window ends the application; the window itself is torn down
    // once the loop has stopped.
    static_cast<Window*>(data)->loop->request_exit(0);
    // TRUE stops GTK's default of destroying the window, which run_window still uses after the
    // loop.
    return TRUE;
}

// ---------------------------------------------------------------------------
// Folder dialog, run on the toolkit's thread for callers on any thread

using DialogAnswer = std::optional<std::vector<std::string>>;

// One folder request from a thread other than the toolkit's. The caller, the job list and the
// queued callbacks share ownership, so it outlives whichever finishes first. `dialog` and
// `answered` are guarded by DialogHost::mu; `request` is set before the job is shared and not
// changed after.
struct DialogJob {
    FolderDialogRequest request;
    std::promise<DialogAnswer> promise;
    GtkFileChooserNative* dialog = nullptr;
    bool answered = false;
};

struct DialogHost {
    std::mutex mu;
    bool open = false;  // accepting requests: the window's loop runs
    GtkWindow* parent = nullptr;
    // Jobs not answered yet: run_folder_dialog adds them and answer removes them.
    std::vector<std::shared_ptr<DialogJob>> jobs;
};

DialogHost& dialog_host() {
    static DialogHost host;
    return host;
}

// Answers a job once; later answers (a response after a shutdown) are dropped.
void answer(const std::shared_ptr<DialogJob>& job, DialogAnswer value) {
    auto& host = dialog_host();
    std::lock_guard lock(host.mu);
    // A promise throws on a second set_value, so the flag is tested and set under one lock.
    if (job->answered) return;
    job->answered = true;
    job->promise.set_value(std::move(value));
    std::erase(host.jobs, job);
}

// Accepting with nothing selected counts as a cancel. The strings and lists from GTK are copied,
// then freed here.
DialogAnswer chosen_paths(GtkFileChooser* chooser, bool multiple) {
    std::vector<std::string> out;
    if (multiple) {
        GSList* files = gtk_file_chooser_get_filenames(chooser);
        for (GSList* l = files; l; l = l->next) out.emplace_back(static_cast<char*>(l->data));
        g_slist_free_full(files, g_free);
    } else if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
        out.emplace_back(file);
        g_free(file);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Returns a reference the caller must release: unlike a top-level widget, a native dialog is not
// kept by GTK.
GtkFileChooserNative* make_dialog(const FolderDialogRequest& request, GtkWindow* parent) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // A start folder that is gone or is not a folder is skipped, and the dialog picks its own.
    if (request.default_path && g_file_test(request.default_path->c_str(), G_FILE_TEST_IS_DIR))
        gtk_file_chooser_set_current_folder(chooser, request.default_path->c_str());
    return dialog;
}

// Takes over the holder made in show_dialog. The job is copied out before the holder is deleted,
// so that a reference lasts for the rest of the call.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* holder = static_cast<std::shared_ptr<DialogJob>*>(data);
    auto job = *holder;
    delete holder;
    DialogAnswer value;
    if (response == GTK_RESPONSE_ACCEPT)
        value = chosen_paths(GTK_FILE_CHOOSER(dialog), job->request.multiple);
    {
        // Cleared before the unref below, so that close_dialog_host cannot pick up a dead pointer.
        std::lock_guard lock(dialog_host().mu);
        job->dialog = nullptr;
    }
    answer(job, std::move(value));
    g_object_unref(dialog);
}

gboolean show_dialog(gpointer data) {
    auto* holder = static_cast<std::shared_ptr<DialogJob>*>(data);
    auto job = *holder;
    delete holder;
    auto& host = dialog_host();
    GtkWindow* parent = nullptr;
    {
        std::lock_guard lock(host.mu);
        // The window may have closed since the job was queued. A null parent then stands for "show
        // nothing", and the answer below has no effect if the shutdown already gave one.
        if (!host.open || job->answered) {
            parent = nullptr;
        } else {
            parent = host.parent;
        }
    }
    if (!parent) {
        answer(job, std::nullopt);
        return G_SOURCE_REMOVE;
    }
    // Built without holding the lock: the mutex is not recursive, and GTK calls can run handlers
    // that take it.
    GtkFileChooserNative* dialog = make_dialog(job->request, parent);
    {
        std::lock_guard lock(host.mu);
        job->dialog = dialog;
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response),
                     new std::shared_ptr<DialogJob>(job));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

// Blocks until the dialog is answered. On the toolkit's thread it runs the dialog in a nested
// loop; on other threads it queues a job and waits for its future.
DialogAnswer run_folder_dialog(const FolderDialogRequest& request) {
    auto& host = dialog_host();
    // On the toolkit's own thread nothing could run the dialog while we wait.
    if (g_main_context_is_owner(g_main_context_default())) {
        GtkWindow* parent;
        {
            std::lock_guard lock(host.mu);
            if (!host.open) return std::nullopt;
            parent = host.parent;
        }
        GtkFileChooserNative* dialog = make_dialog(request, parent);
        gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
        DialogAnswer value;
        if (response == GTK_RESPONSE_ACCEPT)
            value = chosen_paths(GTK_FILE_CHOOSER(dialog), request.multiple);
        g_object_unref(dialog);
        return value;
    }
    auto job = std::make_shared<DialogJob>();
    job->request = request;
    auto result = job->promise.get_future();
    {
        // Testing `open` and adding the job under one lock leaves two outcomes: close_dialog_host
        // finds the job and cancels it, or the caller sees a closed host. With a gap between the
        // two steps, the wait below could last forever.
        std::lock_guard lock(host.mu);
        if (!host.open) return std::nullopt;
        host.jobs.push_back(job);
    }
    // g_idle_add may be called from any thread; show_dialog deletes the holder.
    g_idle_add(show_dialog, new std::shared_ptr<DialogJob>(job));
    return result.get();
}

void open_dialog_host(GtkWindow* parent) {
    auto& host = dialog_host();
    std::lock_guard lock(host.mu);
    host.open = true;
    host.parent = parent;
}

// Runs on the toolkit's thread after its loop stopped: open dialogs are closed
// and every waiting caller gets a cancel.
void close_dialog_host() {
    auto& host = dialog_host();
    std::vector<std::shared_ptr<DialogJob>> jobs;
    {
        std::lock_guard lock(host.mu);
        // Closed first, so that no job can join after the list is copied.
        host.open = false;
        host.parent = nullptr;
        // A copy, because answer erases from host.jobs while the loop below runs.
        jobs = host.jobs;
    }
    for (auto& job : jobs) {
        GtkFileChooserNative* dialog;
        {
            std::lock_guard lock(host.mu);
            dialog = job->dialog;
        }
        if (dialog) gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
        answer(job, std::nullopt);
    }
}

// ---------------------------------------------------------------------------
// Web view set-up

WebKitWebContext* make_context() {
    // Storage of the page (local storage, caches) lives in the application's own
    // folders, not in a folder named after the program.
    auto data = paths::app_data_dir();
    auto cache = paths::app_cache_dir();
    std::string data_dir = data ? (*data / "webview").string() : std::string();
    std::string cache_dir = cache ? (*cache / "webview").string() : std::string();
    // Both folders are needed for lasting storage. If either is unknown, the view keeps its data
    // in memory and the page's local storage is gone at exit.
    WebKitWebsiteDataManager* manager =
        data && cache
            ? webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                              "base-cache-directory", cache_dir.c_str(), nullptr)
            : webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

// Turning media capture on here would not be enough: on_permission_request still denies the
// requests for it.
void configure_settings(WebKitSettings* s) {
    std::string agent = std::string("Tavrin/") + kAppVersion + " (+" + kWebsite + ")";
    webkit_settings_set_user_agent(s, agent.c_str());
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_enable_media_stream(s, FALSE);
    webkit_settings_set_enable_webrtc(s, FALSE);
    webkit_settings_set_enable_encrypted_media(s, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
}

// The window another launch asks for; touched only on the toolkit's thread.
GtkWidget* g_window_to_raise = nullptr;

// Runs from an idle call, so the window may have closed since it was queued; the pointer is null
// by then.
gboolean present_window(gpointer) {
    if (g_window_to_raise) {
        gtk_window_deiconify(GTK_WINDOW(g_window_to_raise));
        gtk_window_present(GTK_WINDOW(g_window_to_raise));
        log::info(kWindowTarget, "brought forward for another launch");
    }
    return G_SOURCE_REMOVE;
}

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};

}  // namespace

// Stays on one thread from GTK's initialisation to the last teardown step, and that thread is the
// toolkit's thread for all the callbacks here. With no display it returns an error before anything
// needs undoing.
Result<int> run_window(const std::string& url, EventLoop& loop, AppHandle& app) {
    g_set_prgname("tavrin");
    g_set_application_name("Tavrin");
    if (!gtk_init_check(nullptr, nullptr))
        return fail(AppError::internal("无法打开窗口：没有可用的图形显示"));

    Window w;
    w.app = &app;
    w.loop = &loop;
    w.url = url;

    // The loop ends on the first exit request, from any thread: closing the
    // window, a command, or SIGINT/SIGTERM.
    std::shared_ptr<GMainLoop> main_loop(g_main_loop_new(nullptr, FALSE), g_main_loop_unref);
    // g_main_loop_quit has no lasting effect on a loop that is not running yet, so it is queued:
    // an exit requested during set-up is then carried out once the loop starts. The queued call
    // holds its own reference, so the loop cannot be freed under it.
    loop.set_exit_hook([main_loop](int) {
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            g_main_loop_ref(main_loop.get()), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
    });

    std::unique_ptr<WebKitWebContext, ObjectUnref> context(make_context());
    w.view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), nullptr));
    configure_settings(webkit_web_view_get_settings(w.view));

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), "Tavrin");
    gtk_window_set_default_size(GTK_WINDOW(w.window), kWidth, kHeight);
    GdkGeometry hints{};
    hints.min_width = kMinWidth;
    hints.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    // The window now owns the view; destroying the window later destroys both.
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

    g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
    g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission_request), &w);
    g_signal_connect(w.view, "query-permission-state", G_CALLBACK(on_query_permission_state), &w);
    g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
    g_signal_connect(w.view, "load-failed", G_CALLBACK(on_load_failed), &w);
    g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
    g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
    g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
    g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &w);
    g_signal_connect(w.window, "size-allocate", G_CALLBACK(on_size_allocate), &w);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), &w);
    g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);

    // Opened before the provider is set, so that the first caller does not find a closed host and
    // get a cancel.
    open_dialog_host(GTK_WINDOW(w.window));
    set_folder_dialog_provider(run_folder_dialog);

    gtk_widget_show_all(w.window);
    g_window_to_raise = w.window;
    set_window_raiser([] { g_idle_add(present_window, nullptr); });
    // Loaded after the handlers are connected, so that even the first navigation passes
    // on_decide_policy.
    webkit_web_view_load_uri(w.view, url.c_str());
    log::info(kWindowTarget, "window open");

    g_main_loop_run(main_loop.get());

    // New raises and dialogs are cut off before the waiting ones are cancelled, and dialogs are
    // closed while their parent window still exists.
    set_window_raiser(nullptr);
    g_window_to_raise = nullptr;
    set_folder_dialog_provider(nullptr);
    close_dialog_host();
    loop.set_exit_hook(nullptr);
    // A pending report_leave holds a pointer to `w` and would otherwise run in the turns below.
    if (w.leave_source) g_source_remove(w.leave_source);
    // Done before the destroy, which can itself emit signals and may free the view.
    g_signal_handlers_disconnect_by_data(w.view, &w);
    g_signal_handlers_disconnect_by_data(w.window, &w);
    gtk_widget_destroy(w.window);
    // Let the toolkit finish what the teardown queued (a bounded number of turns).
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    log::info(kWindowTarget, "window closed");
    return loop.run();  // the exit was requested: returns its code at once
}

}  // namespace tavrin::shell
