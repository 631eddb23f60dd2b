// Paths of the user's files: library roots, the home folder, relative paths,
// absolute ones but the system's own, file: and share URLs, Windows drives and
// shares, the folders the desktop mounts for network shares and devices, and
// the names of the library's folders and files wherever they stand.

#include <algorithm>
#include <climits>
#include <cstdint>

#include "lib/unicode.hpp"
#include "report/redact_rules.hpp"

namespace tavrin::report::redaction {

namespace {

bool path_stop(char32_t c, bool windows) { return !(windows && c == U'\\') && ends_path_run(c); }

// "&name=" or "?name=": the next parameter of a query the path stood in.
bool parameter_at(std::string_view s, std::size_t i) {
    if (s[i] != '&' && s[i] != '?') return false;
    std::size_t j = i + 1;
    while (j < s.size() && (ascii_alnum(s[j]) || s[j] == '_' || s[j] == '-' || s[j] == '.')) ++j;
    return j > i + 1 && j < s.size() && s[j] == '=';
}

// Where a run of a path's characters from `i` ends. Full-width brackets
// belong to a name only when they close within the run: a message's remark
// after a path ("/a/b.jpg（Permission denied）") is none of it. With
// `brackets`, round and square brackets belong to the names too ("Trip
// (2019)", "IMG_1 (1).jpg"), each closing one opened in the run.
std::size_t path_run_end(std::string_view s, std::size_t i, bool windows, bool brackets = false) {
    int open = 0;
    std::size_t group = 0;  // where the outermost bracket still open stands
    while (i < s.size()) {
        std::size_t j = i;
        char32_t c = next_code_point(s, j);
        if (c == U'\uFF08' || (brackets && (c == U'(' || c == U'['))) {
            if (open++ == 0) group = i;
        } else if (open > 0 && (c == U'\uFF09' || (brackets && (c == U')' || c == U']')))) {
            --open;
        } else if (path_stop(c, windows) || parameter_at(s, i) || (c == U'\uFF09' && open == 0)) {
            break;
        }
        i = j;
    }
    return open > 0 ? group : i;
}

// Whether the last name of s[a, b) ends with a file extension: a dot, a letter
// and up to four more letters or digits ("x.jpg", "IMG_1.HEIC", not "2.5s").
bool ends_with_extension(std::string_view s, std::size_t a, std::size_t b) {
    std::string_view run = s.substr(a, b - a);
    std::size_t name = run.find_last_of("/\\");
    name = name == std::string_view::npos ? 0 : name + 1;
    std::size_t dot = run.rfind('.');
    if (dot == std::string_view::npos || dot <= name || dot + 1 >= run.size()) return false;
    std::string_view ext = run.substr(dot + 1);
    if (ext.size() > 5 || !ascii_alpha(ext[0])) return false;
    return std::all_of(ext.begin(), ext.end(), ascii_alnum);
}

// Where a path that starts at `start` ends. A path stops at white space; but
// folder and file names hold spaces too, so it goes on over the next few words
// of its line when one of them still holds a folder mark or ends with a file
// extension, and until it ends with a file name. A word that starts another
// path, a home or a placeholder ends the search.
std::size_t path_end(std::string_view s, std::size_t start, bool windows, bool brackets = false) {
    std::size_t end = path_run_end(s, start, windows, brackets);
    while (!ends_with_extension(s, start, end)) {
        std::size_t j = end, found = std::string_view::npos;
        for (int words = 0; words < 6 && j < s.size() && (s[j] == ' ' || s[j] == '\t'); ++words) {
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
            if (j >= s.size() || s[j] == '/' || s[j] == '~' || s[j] == '<' || s[j] == '\\') break;
            std::size_t w = path_run_end(s, j, windows, brackets);
            if (w == j) break;
            if (s.substr(j, w - j).find_first_of("/\\") != std::string_view::npos ||
                ends_with_extension(s, j, w)) {
                found = w;
                break;
            }
            j = w;
        }
        if (found == std::string_view::npos) break;
        end = found;
    }
    return end;
}

// The character before `at` may start a path after it: the text's start, a
// space, a quote, an opening bracket, a separator, "=".
bool path_may_start_at(std::string_view text, std::size_t at) {
    if (at == 0) return true;
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t i = start;
    char32_t c = next_code_point(text, i);
    if (c == U'>' || c == U'<' || c == U')' || c == U']' || c == U'}') return false;
    return c == U'=' || ends_path_run(c);
}

// The first folders of paths that tell how this system is laid out, not whose
// files it holds; and the bridge's routes, which log lines name.
bool system_folder(std::string_view first) {
    static constexpr std::string_view kept[] = {
        "usr",  "lib",  "lib32", "lib64", "libx32", "bin",    "sbin",     "etc",    "proc",   "boot",
        "media", "mnt",
        "sys",  "dev",  "opt",   "run",   "ipc",    "thumb",  "edit",     "video",  "live",
        "face", "person", "events", "dialog", "instance", "map", "assets"};
    for (auto k : kept)
        if (first == k) return true;
    return false;
}

constexpr std::string_view kUserPrefixes[] = {"/Users/",  "/Volumes/", "/home/",
                                              "/run/media/", "/media/",   "/mnt/"};

// Whether the path s[a, b) under one of the prefixes above names no one: the
// folder of removable media itself ("/media/", "/run/media/"), a mount point
// the system makes ("/media/cdrom", "/mnt/usb0"), or what WSL mounts
// ("/mnt/wslg/runtime-dir"). A user's name, a volume's label and what lies on
// a volume go.
bool own_mount(std::string_view s, std::size_t a, std::size_t b) {
    std::string_view path = s.substr(a, b - a);
    std::size_t prefix = path.find('/', path.starts_with("/run/media/") ? 5 : 1) + 1;
    std::string_view rest = path.substr(prefix);
    if (rest.empty()) return !path.starts_with("/Users/") && !path.starts_with("/home/");
    std::string_view first = rest.substr(0, rest.find('/'));
    bool mnt = path.starts_with("/mnt/"), media = path.starts_with("/media/");
    if (mnt && (first == "wsl" || first == "wslg")) return true;
    if (!(mnt || media) || first.size() + 1 < rest.size()) return false;
    static constexpr std::string_view points[] = {"cdrom", "cdrom0", "cdrom1", "dvd", "floppy", "floppy0", "usb",
                                                  "usb0", "usb1", "usb2", "usb3", "sdcard", "removable"};
    return std::find(std::begin(points), std::end(points), first) != std::end(points);
}

// The length of "smb://" and the like at `i`: URLs of shares and file
// transfers, whose host and path name the user's machines and files.
std::size_t share_scheme_at(std::string_view s, std::size_t i) {
    std::size_t e = i;
    while (e < s.size() && e - i < 8 && ascii_alpha(s[e])) ++e;
    if (e == i || s.substr(e, 3) != "://") return 0;
    std::string_view scheme = s.substr(i, e - i);
    return in_list(scheme, {"smb", "cifs", "nfs", "afp", "sftp", "ftp", "ftps", "ssh", "sshfs", "dav", "davs",
                            "webdav", "webdavs"})
               ? scheme.size() + 3
               : 0;
}

// Folders of a user's home, as a path relative to it names them.
bool user_folder_name(std::string_view name) {
    static constexpr std::string_view names[] = {
        "Desktop", "Documents", "Downloads", "Pictures", "Photos", "Videos", "Movies", "Music",
        "Public",  "Templates", "Dropbox",   "OneDrive", "Nextcloud", "桌面", "文档", "下载",
        "图片",    "照片",      "视频",      "音乐",     "公共",      "模板"};
    // As the system names them: "photos/b" may as well be a path inside a
    // library folder, whose names a report keeps after its placeholder.
    for (auto n : names)
        if (name == n) return true;
    return false;
}

// Whether the word at `a` goes on a path that starts in one of the few words
// before it on its line ("/mnt/My Family Pictures/x.jpg"): such a path is
// the absolute rules' to take whole.
bool inside_earlier_path(std::string_view s, std::size_t a) {
    std::size_t j = a;
    for (int words = 0; words < 6; ++words) {
        std::size_t e = j;
        while (e > 0 && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
        if (e == j || e == 0) return false;
        std::size_t w = e;
        while (w > 0 && s[w - 1] != ' ' && s[w - 1] != '\t' && !line_end(s[w - 1])) --w;
        std::string_view word = s.substr(w, e - w);
        if (std::size_t slash = word.find_first_of("/\\"); slash != std::string_view::npos)
            return path_end(s, w + slash, word[slash] == '\\') >= a;
        j = w;
    }
    return false;
}

// The names the system, the desktop and cameras give folders: a library's
// "DCIM/100CANON" names no one, and they are words of many messages.
bool given_folder_name(std::string_view name) {
    if (user_folder_name(name) || name == "DCIM" || name == "Camera" || name == "Screenshots") return true;
    // A camera's folder: three digits and five letters or digits ("100CANON", "101_PANA").
    return name.size() == 8 && ascii_digit(name[0]) && ascii_digit(name[1]) && ascii_digit(name[2]) &&
           std::all_of(name.begin() + 3, name.end(), [](char c) { return ascii_alnum(c) || c == '_'; });
}

// "/run/user/1000/gvfs/" at `i`: where the desktop mounts network shares and
// devices, one folder per mount named after its server, share and user.
std::size_t gvfs_prefix_end(std::string_view s, std::size_t i) {
    constexpr std::string_view run_user = "/run/user/";
    if (s.substr(i, run_user.size()) != run_user) return 0;
    std::size_t j = i + run_user.size(), digits = j;
    while (j < s.size() && ascii_digit(s[j])) ++j;
    if (j == digits) return 0;
    constexpr std::string_view gvfs = "/gvfs/";
    return s.substr(j, gvfs.size()) == gvfs ? j + gvfs.size() : 0;
}

// A path of the system's temporary folder whose every name is the
// program's own ("/tmp/.tavrin-copy-4242-9f86d081884c7d65").
bool own_temp_path(std::string_view path) {
    std::string_view rest;
    if (path.starts_with("/tmp/")) rest = path.substr(5);
    else if (path.starts_with("/var/tmp/")) rest = path.substr(9);
    else return false;
    for (std::size_t a = 0; a <= rest.size();) {
        std::size_t b = std::min(rest.find('/', a), rest.size());
        std::string_view name = rest.substr(a, b - a);
        if (!name.starts_with(".tavrin-") && !name.starts_with("tavrin-")) return false;
        a = b + 1;
    }
    return true;
}

// The program's own names, which name no one: its temporary files beside a
// photo (".tavrin-date-4242-9f86d081884c7d65.jpg") and, below the home
// folder, its own folders of data, cache and programs.
bool own_file_name(std::string_view name) { return name.starts_with(".tavrin-"); }
bool own_folder_below_home(std::string_view tail) {
    for (std::string_view own : {"/.local/share/com.tavrin.app", "/.cache/com.tavrin.app", "/.local/share/tavrin",
                                 "/.local/bin"})
        if (tail.starts_with(own) && (tail.size() == own.size() || tail[own.size()] == '/')) return true;
    return false;
}

// Where a folder path with spaces in its names ends, once no word after it
// holds a folder mark or a file's extension: where the line or the text
// ends, or at a mark that ends a path, within a few words ("<root:1>/京A·12345
// 违章：" is a folder, its two words one name). At another path, or when no
// such mark comes within the words, the path ends where it did.
std::size_t folder_words_end(std::string_view s, std::size_t end) {
    std::size_t j = end, last = end;
    for (int words = 0; words < 6; ++words) {
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        if (j >= s.size() || line_end(s[j])) return last;
        if (s[j] == '/' || s[j] == '~' || s[j] == '\\' || s[j] == '<') return end;
        std::size_t k = j;
        char32_t c = next_code_point(s, k);
        if (ends_path_run(c) && c != U'(' && c != U'[') return last;
        std::size_t w = path_run_end(s, j, false, true);
        if (w == j) return end;
        last = j = w;
    }
    return end;
}

// The folder and file names of the path that goes on below a root or the
// home folder at `start`: each a placeholder, the same one for the same name
// in the whole report; the number of folders and the file's extension stay.
// "/srv/photos/京A·12345 违章/李四 护照.jpg" under the root /srv/photos becomes
// "<root:1>/<name:1>/<name:2>.jpg". Where the path ends.
std::size_t cut_names_below(const Scan& scan, std::size_t start, Cuts& cuts, bool home) {
    std::string_view s = scan.s;
    if (start >= s.size() || s[start] != '/') return start;
    std::size_t end = path_end(s, start, false, true);
    if (home && own_folder_below_home(s.substr(start, end - start))) return end;
    const bool extension = ends_with_extension(s, start, end);
    if (!extension) end = folder_words_end(s, end);
    for (std::size_t a = start + 1; a < end;) {
        std::size_t b = std::min(s.find('/', a), end);
        std::string_view name = s.substr(a, b - a);
        if (b == end && extension) name = name.substr(0, name.rfind('.'));
        if (!name.empty() && name != "." && name != ".." && !own_file_name(name))
            cuts.add(a, a + name.size(), scan.with.names.placeholder(name));
        a = b + 1;
    }
    return end;
}

}  // namespace

// Paths that are not absolute but still name the user's files: under a home
// ("~/Pictures/x.jpg", "~kim/x"), relative to where a program stood ("./x",
// "../kim/x"), or under one of a home's own folders ("Pictures/2019/x.jpg").
// Looked for at every "/", from the start of the word it stands in. Runs before
// the home folder becomes "~", whose paths keep their tails.
void find_relative_paths(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t slash = s.find('/'); slash != std::string_view::npos; slash = s.find('/', slash + 1)) {
        // Back to the start of the word, not past a character that ends a path.
        std::size_t a = slash;
        while (a > 0 && slash - a < 256) {
            std::size_t b = a - 1;
            while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
            std::size_t j = b;
            char32_t cp = next_code_point(s, j);
            if (cp == U'=' || ends_path_run(cp)) break;
            a = b;
        }
        std::size_t run = path_run_end(s, a, false);
        std::string_view word = s.substr(a, run - a);
        if (a == slash || s[a] == '/' || !path_may_start_at(s, a)) {
            // Absolute paths have their own rules.
            slash = run > slash ? run - 1 : slash;
            continue;
        }
        std::string_view first = s.substr(a, slash - a);
        bool home = first.front() == '~' && (first.size() == 1 || ascii_alpha(first[1]) || first[1] == '_');
        bool relative = home || first == "." || first == ".." || user_folder_name(first);
        if (!relative && first.find_first_of(":@") == std::string_view::npos) {
            for (std::size_t at = slash + 1; at < run && !relative;) {
                std::size_t next = s.find('/', at);
                if (next == std::string_view::npos || next > run) next = run;
                relative = user_folder_name(s.substr(at, next - at));
                at = next + 1;
            }
        }
        if (!relative || word.find("://") != std::string_view::npos || inside_earlier_path(s, a)) {
            slash = run > slash ? run - 1 : slash;
            continue;
        }
        std::size_t end = path_end(s, a, false);
        if (first != "~" || !own_folder_below_home(s.substr(slash, end - slash))) cuts.add(a, end, "<path>");
        slash = end > slash ? end - 1 : slash;
    }
}

void find_roots(const Scan& scan, Cuts& cuts) {
    scan.with.roots.find(scan.s, cuts, [&](std::size_t end) { return cut_names_below(scan, end, cuts, false); });
}

// The home folder where a whole folder name ends with it, so that the home
// /home/kim never turns /home/kimberly into a path of its own.
void find_home(const Scan& scan, Cuts& cuts) {
    if (!scan.with.ctx.home) return;
    std::string_view s = scan.s, home = *scan.with.ctx.home;
    for (std::size_t at = s.find(home); at != std::string_view::npos; at = s.find(home, at + 1)) {
        if (!folder_ends_at(s, at + home.size())) continue;
        cuts.add(at, at + home.size(), "~");
        at = std::max(at + home.size(), cut_names_below(scan, at + home.size(), cuts, true)) - 1;
    }
}

// Shares: "smb://nas/photos/kid.jpg" becomes "smb://<path>"; a user part
// replaced before ("ftp://<secret>@nas/x") is passed over.
void find_share_urls(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = s.find("://"); i != std::string_view::npos; i = s.find("://", i + 3)) {
        std::size_t start = i;
        while (start > 0 && i - start < 8 && ascii_alpha(s[start - 1])) --start;
        if (!word_start(s, start)) continue;
        std::size_t scheme = share_scheme_at(s, start);
        if (!scheme) continue;
        std::size_t j = start + scheme;
        if (j < s.size() && s[j] == '<') {
            std::size_t close = s.find('>', j);
            if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != '@') continue;
            j = close + 2;
        }
        if (j >= s.size() || s[j] == '<') continue;
        cuts.add(j, path_end(s, j, false), "<path>");
    }
}

// file: URLs, host and path: "file://<path>".
void find_file_urls(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i + 5 <= s.size(); ++i) {
        if ((s[i] != 'f' && s[i] != 'F') || !word_start(s, i) || !at_ci(s, i, "file:")) continue;
        std::size_t j = i + 5;
        for (int k = 0; k < 2 && j < s.size() && s[j] == '/'; ++k) ++j;
        if (j >= s.size() || s[j] == '<' || s[j] == '~') continue;
        std::size_t end = path_end(s, j, false);
        // "file:///usr/share/…": a file of the system's own, as its path alone is.
        if (s[j] == '/') {
            std::size_t first = j + 1, slash = first;
            while (slash < end && s[slash] != '/') ++slash;
            if (slash < end && system_folder(s.substr(first, slash - first))) {
                i = std::max(i, end);
                continue;
            }
        }
        cuts.add(j, end, "<path>");
        i = std::max(i, end);
    }
}

// Whether a Windows path from its root at `i` ("\Users\kim", "\nas\home\kim")
// goes through a folder of users' homes.
bool users_folder_follows(std::string_view s, std::size_t i) {
    std::size_t end = path_run_end(s, i, true);
    std::string_view path = s.substr(i, end - i);
    for (std::size_t b = 0; b < path.size();) {
        std::size_t e = std::min(path.find('\\', b + 1), path.size());
        std::string_view name = path.substr(b + 1, e - b - 1);
        if (e < path.size() && in_list(name, {"users", "home", "homes", "profiles", "documents and settings"}))
            return true;
        b = e;
    }
    return false;
}

// Windows: a drive ("C:\Users\x", "D:/Photos") or a share ("\\nas\photos").
void find_windows_paths(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (ascii_alpha(c) && word_start(s, i) && i + 2 < s.size() && s[i + 1] == ':' &&
            (s[i + 2] == '\\' || s[i + 2] == '/') && (i + 3 >= s.size() || s[i + 3] != '/')) {
            std::size_t end = path_end(s, i + 3, true);
            cuts.add(i, end, "<path>");
            i = end;
        } else if (c == '\\' && (i == 0 || s[i - 1] != '\\')) {
            // "\\nas\photos" (its backslashes doubled once more where a line was
            // escaped by hand), the long forms "\\?\UNC\nas\photos", "\\?\C:\x",
            // "\\.\", and a folder of users from the drive's root ("\Users\kim").
            std::size_t from = i;
            while (from < s.size() && s[from] == '\\') ++from;
            if ((from - i) % 2 == 0 && from + 2 < s.size() && (s[from] == '?' || s[from] == '.') &&
                s[from + 1] == '\\')
                from += 2;
            bool share = from - i >= 2;
            if (from >= s.size() || !ascii_alnum(s[from]) || (!share && !(path_may_start_at(s, i) &&
                                                                          users_folder_follows(s, i))))
                continue;
            std::size_t end = path_end(s, from, true);
            cuts.add(i, end, "<path>");
            i = end;
        }
    }
}

// Absolute paths but the system's own: under the folders of users and
// volumes, a share written "//nas/photos" (as mount takes it, not the "//" of
// a URL), and every other one whose first folder is not the system's.
void find_absolute_paths(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = s.find('/'); i != std::string_view::npos && i < s.size();) {
        bool prefixed = false;
        for (std::string_view prefix : kUserPrefixes)
            if (s.substr(i, prefix.size()) == prefix) prefixed = true;
        if (prefixed) {
            std::size_t end = path_end(s, i, false);
            if (!own_mount(s, i, end)) cuts.add(i, end, "<path>");
            i = s.find('/', std::max(end, i + 1));
            continue;
        }
        std::size_t next = i + 1;
        if (next + 1 < s.size() && s[next] == '/' && ascii_alnum(s[next + 1]) && path_may_start_at(s, i) &&
            (i == 0 || s[i - 1] != ':')) {
            std::size_t run = path_run_end(s, next + 1, false);
            if (s.substr(next + 1, run - next - 1).find('/') != std::string_view::npos) {
                std::size_t end = path_end(s, i, false);
                cuts.add(i, end, "<path>");
                i = s.find('/', end);
                continue;
            }
        }
        if (next >= s.size() || s[next] == '/' || !path_may_start_at(s, i)) {
            i = s.find('/', next + (next < s.size() && s[next] == '/'));
            continue;
        }
        std::size_t run = path_run_end(s, next, false);
        if (run == next) {
            i = s.find('/', next);
            continue;
        }
        std::size_t slash = s.substr(next, run - next).find('/');
        std::string_view first = s.substr(next, slash == std::string_view::npos ? run - next : slash);
        if (system_folder(first) || own_temp_path(s.substr(i, run - i))) {
            i = s.find('/', run);
            continue;
        }
        std::size_t end = path_end(s, i, false);
        cuts.add(i, end, "<path>");
        i = s.find('/', std::max(end, next));
    }
}

// The desktop's mounts of network shares and devices, under the system's own
// /run: "/run/user/1000/gvfs/smb-share:server=kimnas,share=family/kid.jpg"
// names the server, the share, a user or a phone, and the files on it.
void find_network_mounts(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = s.find("/run/user/"); i != std::string_view::npos; i = s.find("/run/user/", i + 1)) {
        std::size_t mount = gvfs_prefix_end(s, i);
        if (!mount) continue;
        // The mount's name holds ":", "=" and "," between its parts.
        std::size_t end = mount;
        while (end < s.size() && s[end] != '/') {
            std::size_t j = end;
            char32_t c = next_code_point(s, j);
            if (c != U':' && c != U',' && ends_path_run(c)) break;
            end = j;
        }
        if (end < s.size() && s[end] == '/') end = path_end(s, end, false);
        cuts.add(i, end, "<path>");
        i = end > i ? end - 1 : i;
    }
}

// The names of the library's folders and files wherever they stand: bare,
// relative to a library folder, between quotes of any kind, with backslashes.
void find_known_names(const Scan& scan, Cuts& cuts) {
    if (scan.with.known) scan.with.known->find(scan.s, cuts, scan.with.names);
}

}  // namespace tavrin::report::redaction

namespace tavrin::report {

using namespace redaction;

namespace {

inline bool word_byte(char c) { return ascii_alnum(c) || c == '_'; }
inline bool folder_mark(char c) { return c == '/' || c == '\\'; }

// The file's extension in a name: after its last dot, a letter and up to four
// more letters or digits, the stem before it not empty.
std::size_t extension_dot(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 >= name.size() || name.size() - dot - 1 > 5 ||
        !ascii_alpha(name[dot + 1]))
        return std::string_view::npos;
    for (std::size_t k = dot + 1; k < name.size(); ++k)
        if (!ascii_alnum(name[k])) return std::string_view::npos;
    return dot;
}

// The end of an extension that starts after the dot at `dot`, or npos.
std::size_t name_extension_end(std::string_view s, std::size_t dot) {
    std::size_t j = dot + 1;
    if (j >= s.size() || !ascii_alpha(s[j])) return std::string_view::npos;
    while (j < s.size() && ascii_alnum(s[j]) && j - dot <= 5) ++j;
    if (j < s.size() && word_byte(s[j])) return std::string_view::npos;
    return j;
}

constexpr std::size_t kTail = 6;  // the bytes of a stem's end that file names are found by

std::uint64_t end_key(std::string_view tail, std::string_view ext_lower) {
    char key[kTail + 1 + 5];
    std::size_t n = 0;
    for (char c : tail) key[n++] = c;
    key[n++] = '\0';
    for (char c : ext_lower) key[n++] = c;
    return std::hash<std::string_view>{}(std::string_view(key, n));
}

std::uint32_t start_key(std::string_view s, std::size_t i, std::size_t bytes) {
    std::uint32_t k = static_cast<std::uint32_t>(bytes) << 24;
    for (std::size_t b = 0; b < bytes; ++b) k |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + b])) << (8 * b);
    return k;
}

}  // namespace

KnownNames::KnownNames(std::vector<std::string> names) {
    // The units made so far, by their text: open addressing, so that a name
    // met again costs a hash and a comparison, and a new one no allocation.
    std::size_t slots = 16;
    while (slots < names.size() * 2) slots *= 2;
    std::vector<std::uint32_t> unit_of(slots, UINT32_MAX);
    units_.reserve(names.size());
    files_.reserve(names.size());
    std::size_t bytes = 0;
    for (const std::string& name : names) bytes += name.size();
    text_.reserve(bytes);
    for (const std::string& name : names) {
        std::size_t dot = extension_dot(name);
        std::string_view unit_text = std::string_view(name).substr(0, dot);
        if (unit_text.empty() || unit_text == "." || unit_text == ".." || unit_text.starts_with(".tavrin-") ||
            given_folder_name(unit_text) || unit_text.size() > UINT32_MAX / 2)
            continue;
        bool letter = false, upper = false, digit = false, wide = false, space = false;
        for (char c : unit_text) {
            letter |= ascii_alpha(c);
            upper |= ascii_upper(c);
            digit |= ascii_digit(c);
            wide |= high_byte(c);
            space |= c == ' ';
        }
        Where where = Where::WholeFile;
        if (unit_text.size() >= 3 && (wide || upper || (letter && (space || digit)))) where = Where::Alone;
        else if (letter && unit_text.size() >= 2 && dot == std::string_view::npos) where = Where::StartsAPath;
        else if (dot == std::string_view::npos) continue;
        std::size_t slot = std::hash<std::string_view>{}(unit_text) & (slots - 1);
        while (unit_of[slot] != UINT32_MAX && text(unit_of[slot]) != unit_text) slot = (slot + 1) & (slots - 1);
        if (unit_of[slot] == UINT32_MAX) {
            unit_of[slot] = static_cast<std::uint32_t>(units_.size());
            units_.push_back({static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(unit_text.size()),
                              where});
            text_ += unit_text;
        } else if (where < units_[unit_of[slot]].where) {
            units_[unit_of[slot]].where = where;
        }
        if (dot != std::string_view::npos) {
            FileName f{0, unit_of[slot], static_cast<std::uint8_t>(name.size() - dot - 1), {}};
            for (std::size_t k = 0; k < f.ext_size; ++k) f.ext[k] = lower_ascii(name[dot + 1 + k]);
            std::size_t tail = std::min(unit_text.size(), kTail);
            f.key = end_key(unit_text.substr(unit_text.size() - tail), std::string_view(f.ext, f.ext_size));
            end_lengths_ |= static_cast<std::uint8_t>(1u << tail);
            stem_last_[static_cast<unsigned char>(unit_text.back())] = true;
            files_.push_back(f);
        }
    }
    auto longer = [&](std::uint32_t a, std::uint32_t b) { return units_[a].size > units_[b].size; };
    std::sort(files_.begin(), files_.end(), [&](const FileName& a, const FileName& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.unit != b.unit) return longer(a.unit, b.unit) || (!longer(b.unit, a.unit) && a.unit < b.unit);
        return std::string_view(a.ext, a.ext_size) < std::string_view(b.ext, b.ext_size);
    });
    files_.erase(std::unique(files_.begin(), files_.end(),
                             [](const FileName& a, const FileName& b) {
                                 return a.key == b.key && a.unit == b.unit &&
                                        std::string_view(a.ext, a.ext_size) == std::string_view(b.ext, b.ext_size);
                             }),
                 files_.end());
    pairs_.assign(65536 / 64, 0);
    for (std::uint32_t u = 0; u < units_.size(); ++u) {
        std::string_view t = text(u);
        if (units_[u].where == Where::WholeFile || t.size() < 2) continue;
        first_byte_[static_cast<unsigned char>(t[0])] = true;
        unsigned pair = static_cast<unsigned char>(t[0]) | static_cast<unsigned>(static_cast<unsigned char>(t[1])) << 8;
        pairs_[pair / 64] |= std::uint64_t(1) << (pair % 64);
        starts_.emplace_back(start_key(t, 0, std::min<std::size_t>(t.size(), 3)), u);
    }
    std::sort(starts_.begin(), starts_.end(), [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : longer(a.second, b.second);
    });
}

std::size_t KnownNames::unit_at(std::string_view s, std::size_t i, bool in_path, std::uint32_t& found) const {
    if (i + 2 > s.size()) return std::string_view::npos;
    unsigned pair = static_cast<unsigned char>(s[i]) | static_cast<unsigned>(static_cast<unsigned char>(s[i + 1])) << 8;
    if (!(pairs_[pair / 64] >> (pair % 64) & 1)) return std::string_view::npos;
    for (std::size_t bytes : {std::size_t(3), std::size_t(2)}) {
        if (i + bytes > s.size()) continue;
        const std::uint32_t key = start_key(s, i, bytes);
        auto it = std::lower_bound(starts_.begin(), starts_.end(), key,
                                   [](const auto& entry, std::uint32_t k) { return entry.first < k; });
        for (; it != starts_.end() && it->first == key; ++it) {
            const std::uint32_t u = it->second;
            const std::string_view unit = text(u);
            const std::size_t e = i + unit.size();
            if (e > s.size() || s.compare(i, unit.size(), unit) != 0) continue;
            if (word_byte(unit.back()) && e < s.size() && word_byte(s[e])) continue;
            // A word of any message only where it starts a path or goes on one.
            if (units_[u].where == Where::StartsAPath && !in_path) {
                if (e + 1 >= s.size() || !folder_mark(s[e]) || s[e + 1] == ' ' || line_end(s[e + 1])) continue;
                if (i > 0 && std::string_view("/\\:.@~-").find(s[i - 1]) != std::string_view::npos) continue;
            }
            found = u;
            return e;
        }
    }
    return std::string_view::npos;
}

std::optional<std::pair<std::uint32_t, std::size_t>> KnownNames::file_before(std::string_view s, std::size_t dot,
                                                                             std::size_t ext_end,
                                                                             std::size_t chain_end) const {
    char ext[5];
    const std::size_t ext_size = ext_end - dot - 1;
    for (std::size_t k = 0; k < ext_size; ++k) ext[k] = lower_ascii(s[dot + 1 + k]);
    const std::string_view ext_lower(ext, ext_size);
    for (std::size_t tail = kTail; tail >= 1; --tail) {
        if (!(end_lengths_ >> tail & 1) || tail > dot) continue;
        const std::uint64_t key = end_key(s.substr(dot - tail, tail), ext_lower);
        auto it = std::lower_bound(files_.begin(), files_.end(), key,
                                   [](const FileName& f, std::uint64_t k) { return f.key < k; });
        for (; it != files_.end() && it->key == key; ++it) {
            const std::string_view stem = text(it->unit);
            if (stem.size() > dot || std::string_view(it->ext, it->ext_size) != ext_lower) continue;
            const std::size_t start = dot - stem.size();
            if (s.compare(start, stem.size(), stem) != 0) continue;
            if (start > 0) {
                const char before = s[start - 1];
                if (before == '<' || (word_byte(stem.front()) && word_byte(before))) continue;
                // Below a folder that is not known, a name of any file ("readme.txt").
                if (folder_mark(before) && chain_end != start - 1 && units_[it->unit].where != Where::Alone)
                    continue;
            }
            return std::pair{it->unit, start};
        }
    }
    return std::nullopt;
}

void KnownNames::find(std::string_view s, Cuts& cuts, PathNames& numbers) const {
    std::size_t chain_end = std::string_view::npos;  // where the last name found ends
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.') {
            if (i == 0 || !stem_last_[static_cast<unsigned char>(s[i - 1])]) continue;
            std::size_t ext = name_extension_end(s, i);
            if (ext == std::string_view::npos) continue;
            if (auto file = file_before(s, i, ext, chain_end)) {
                if (cuts.taken(file->second, i)) continue;
                cuts.add(file->second, i, numbers.placeholder(text(file->first)));
                chain_end = ext;
                i = ext - 1;
            }
            continue;
        }
        if (!first_byte_[static_cast<unsigned char>(c)]) continue;
        if (i > 0 && (s[i - 1] == '<' || (word_byte(c) && word_byte(s[i - 1])))) continue;
        const bool in_path = i > 0 && folder_mark(s[i - 1]) && chain_end == i - 1;
        std::uint32_t u = 0;
        std::size_t e = unit_at(s, i, in_path, u);
        if (e == std::string_view::npos) continue;
        cuts.add(i, e, numbers.placeholder(text(u)));
        // A file's extension after its stem stays, and a path may go on after it.
        std::size_t end = e;
        if (e < s.size() && s[e] == '.')
            if (std::size_t ext = name_extension_end(s, e); ext != std::string_view::npos) end = ext;
        chain_end = end;
        i = end - 1;
    }
}

LibraryNames::LibraryNames(const std::vector<std::string>& roots) {
    for (const std::string& root : roots) {
        std::string_view r = root;
        while (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
        if (r.size() <= 1 || r.front() != '/') continue;
        roots_.push_back(std::string(r) + "/");
        names_.emplace_back(r.substr(r.rfind('/') + 1));
    }
    std::stable_sort(roots_.begin(), roots_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void LibraryNames::add_file(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 >= path.size()) return;
    names_.emplace_back(path.substr(slash + 1));
    std::string_view folder = path.substr(0, slash + 1);
    if (folder == folder_) return;
    folder_ = std::string(folder);
    for (const std::string& root : roots_) {
        if (!folder.starts_with(root)) continue;
        // The folders between the root and the file, each once per folder met.
        for (std::size_t a = root.size(); a < folder.size();) {
            std::size_t b = folder.find('/', a);
            if (b > a) names_.emplace_back(folder.substr(a, b - a));
            a = b + 1;
        }
        break;
    }
}

}  // namespace tavrin::report
