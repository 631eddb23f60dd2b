// The redaction: its rules as data, kind by kind, and the engine that runs
// them over every string of a report. The finders themselves live in the
// redact_*.cpp files beside this one.

#include "report/redact.hpp"

#include <algorithm>
#include <cstdlib>

#include "lib/json_writer.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "report/redact_rules.hpp"

namespace tavrin::report {

namespace redaction {

namespace {

struct Rule {
    std::string_view name;
    Finder find;
    std::vector<RedactionExample> hides;
    std::vector<std::string_view> keeps;
};

struct Kind {
    std::string_view name;
    std::vector<Rule> rules;
};

// The kinds in the order they run, each over the text the one before left:
// the launch token first, so no other rule cuts it into pieces it no longer
// finds; positions in the links of maps before paths, whose runs end at a
// comma and would leave a longitude behind; paths relative to a home before
// the home becomes "~"; the user part of URLs before the paths of shares;
// positions before the values of a query, so a latitude there becomes null;
// machines and the login name last, over what the others left of the text.
// Within a kind the rules read the same text, and where their replacements
// overlap the one starting first wins; a rule asks what another cut only
// where it would overlap it, so a line's answer never depends on what stands
// above or below it in a log.
//
// Every rule proves its kind by a name, a mark or a notation of its own, and
// keeps what only looks like it: its counter-examples include the ordinary
// numbers of a log (durations, sizes, ratios, scale factors, versions,
// counters) and the names of cameras and lenses.
//
// Each rule's examples are written for the example context (see
// redaction_example_context) and hold under every rule together; the tests
// run each alone and inside a JSON string.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> table = {
        {"launch token",
         {
             {"the token of this run, in any case, spaced, split or in pieces of twelve",
              find_launch_secrets,
              {{"got fb4a0c3e9d2b7a8160f5e4d3c2b1a09f8e7d6c5b4a3928170f6e5d4c3b2a1908 back",
                "got <token> back"},
               {"got FB4A0C3E9D2B7A8160F5E4D3C2B1A09F8E7D6C5B4A3928170F6E5D4C3B2A1908 back",
                "got <token> back"},
               {"got fb4a0c3e9d2b7a8160f5e4d3c2b1a0 9f8e7d6c5b4a3928170f6e5d4c3b2a1908 back",
                "got <token> back"},
               {"tail 4a3928170f6e5d end", "tail <token> end"},
               {"X-Tavrin-Token: fb4a0c3e9d2b7a8160f5e4d3c2b1a09f8e7d6c5b4a3928170f6e5d4c3b2a1908",
                "X-Tavrin-Token: <token>"},
               {R"(escaped \u0066b4a0c3e9d2b7a8160f5e4d3c2b1a09f8e7d6c5b4a3928170f6e5d4c3b2a1908)",
                "escaped <token>"}},
              {"asset 1234 hash 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}},
             {"the token of an earlier run, after token=",
              find_token_parameters,
              {{"http://127.0.0.1:9/?token=ab12_CD-x&y", "http://127.0.0.1:9/?token=<token>&y"},
               {"csrfToken=abc123def", "csrfToken=<token>"}},
              {"tokens: 12, token: 512 of 2048"}},
         }},
        {"positions in links",
         {
             {"pairs in the links of maps: in the path, after their mark, as geo: URIs",
              find_map_link_positions,
              {{"https://www.google.com/maps/@31.2304164,121.4737010,15z",
                "https://www.google.com/maps/@<coord>,<coord>,15z"},
               {"https://www.google.com/maps/place/Somewhere/@-33.8651,151.2099,17z/data=!3m1",
                "https://www.google.com/maps/place/Somewhere/@<coord>,<coord>,17z/data=!3m1"},
               {"https://maps.example/maps/place/31.2304,121.4737 and /maps/31.2304/121.4737, #map=15/31.2304/121.4737",
                "https://maps.example/maps/place/<coord>,<coord> and <path><coord>/<coord>, #map=15/<coord>/<coord>"},
               {"geo:31.2304,121.4737?z=15 and geo:-33.8651,151.2099",
                "geo:<coord>,<coord>?z=15 and geo:<coord>,<coord>"}},
              {"/thumb/256/7 /edit/2048/7?v=3 size 12.5,3.25/4.5", "@2x 1.5,2.5 kim@1.25 x/1.5,0.75 v1.2/3.4"}},
         }},
        {"relative paths",
         {
             {"paths under a home, from where a program stood, or through a home's folders",
              find_relative_paths,
              {{"saved ~/Pictures/kid.jpg and ~kim/secret plans.txt", "saved <path> and <path>"},
               {"copied Pictures/2019/kid.jpg to ../kim/x.jpg and ./out/y.jpg, 图片/孩子.jpg",
                "copied <path> to <path> and <path>, <path>"}},
              {"1/2 km/h, photos/b and 2019/03", "renameTemplate {date:yyyy-MM-dd}_{time:HHmmss}"}},
         }},
        {"roots",
         {
             {"every library root, as a numbered placeholder; below it, each folder and file name a placeholder "
              "of its own, the same for the same name, the extension kept",
              find_roots,
              {{"/srv/photos/a.jpg", "<root:1>/<name:1>.jpg"},
               {"open \"/srv/photos/b c.jpg\" in /srv/photos", "open \"<root:1>/<name:1>.jpg\" in <root:1>"},
               {"/srv/photos/京A·12345 违章/李四 护照 E12345678.jpg and /srv/photos/京A·12345 违章：gone",
                "<root:1>/<name:1>/<name:2>.jpg and <root:1>/<name:1>：gone"},
               {"/srv/photos/2019/.tavrin-date-4242-9f86d081884c7d65.jpg → /srv/photos/2019",
                "<root:1>/<name:1>/.tavrin-date-4242-9f86d081884c7d65.jpg → <root:1>/<name:1>"}},
              {"renamed <root:1>/2019 → <root:1>/2019-旅行"}},
         }},
        {"home",
         {
             {"the home folder, where a whole folder name ends with it",
              find_home,
              {{"/home/kim/b.jpg and /home/kim", "~/<name:1>.jpg and ~"}, {"/home/kimberly/x", "<path>"},
               {"/home/kim/Pictures/IMG_1.HEIC, /home/kim/Pictures/IMG_1.xmp; /home/kim/.x/./a",
                "~/<name:1>/<name:2>.HEIC, ~/<name:1>/<name:2>.xmp; ~/<name:3>/./<name:4>"},
               {"/home/kim/.local/share/com.tavrin.app/thumbs/12/98765.jpg",
                "~/.local/share/com.tavrin.app/thumbs/12/98765.jpg"}},
              {}},
         }},
        {"URL users",
         {
             {"the user part of every URL, password or not",
              find_url_userinfo,
              {{"https://alice:hunter2@host.example/photos", "https://<secret>@host.example/photos"},
               {"ftp://bob:hunter6@nas/share", "ftp://<secret>@<path>"}},
              {"http://127.0.0.1:9/x",
               "https://huggingface.co/onnx-community/siglip2-base-patch16-256-ONNX/resolve/main/onnx/"
               "vision_model_quantized.onnx"}},
         }},
        {"paths",
         {
             {"shares and file transfers by URL: host and path",
              find_share_urls,
              {{"open smb://nas.local/photos/kid.jpg, nfs://10.0.0.2/export",
                "open smb://<path>, nfs://<path>"},
               {"smb://nas/kids", "smb://<path>"}},
              {}},
             {"file: URLs, host and path",
              find_file_urls,
              {{"open file:///srv/backup/x.jpg", "open file://<path>"},
               {"open file:///srv/My%20Photos/x.jpg", "open file://<path>"}},
              {}},
             {"Windows drives and shares",
              find_windows_paths,
              {{R"(C:\Users\Kim\Pictures\x.jpg done, D:/Photos/2019/y.jpg)", "<path> done, <path>"},
               {R"(open \\nas\photos\kid.jpg)", "open <path>"},
               {R"(\\?\UNC\nas\Users\kim\x.jpg \\\\nas\\home\\kim \Users\kim\Desktop \\srv\Home$\Kim Lee\Pictures)",
                "<path> <path> <path> <path>"}},
              {R"(a\nb\tc \Windows\System32 \d{4}\s)"}},
             {"absolute paths but the system's own, over the spaces of their names",
              find_absolute_paths,
              {{"/Users/Shared/y.jpg /Volumes/Backup/z.mov", "<path> <path>"},
               {"/media/u/D/a.jpg;/mnt/x/y;/run/media/u/S/z;/home/o/p", "<path>;<path>;<path>;<path>"},
               {"/home/a/b，c", "<path>，c"},
               {"open /srv/backup/x.jpg; /data/p (/tmp/a)", "open <path>; <path> (<path>)"},
               {"打开 /mnt/backup/My photos/kid school 2019.jpg 失败", "打开 <path> 失败"},
               {"mount //nas/share", "mount <path>"},
               {"path=%2Fsrv%2Fbackup%2Fx.jpg&n=1", "path=<path>&n=1"}},
              {"/usr/lib/libvips.so.42 /proc/self/exe /etc/fstab /boot/efi",
               "POST /ipc/app_info http://127.0.0.1:9/x 1/2 km/h",
               "watching /media, /media/ and /run/media/; /mnt/ off; /media/cdrom, /mnt/usb0, /mnt/wslg/runtime-dir",
               "/tmp/.tavrin-copy-4242-9f86d081884c7d65 /var/tmp/tavrin-report-r1.json"}},
             {"the desktop's mounts of network shares and devices",
              find_network_mounts,
              {{"/run/user/1000/gvfs/smb-share:server=kimnas,share=family/2019/kid.jpg", "<path>"},
               {"open /run/user/1000/gvfs/mtp:host=Kims_Pixel_7/DCIM failed", "open <path> failed"}},
              {"/run/user/1000/bus"}},
         }},
        {"library names",
         {
             {"the library's folder and file names, bare, relative to a library folder, quoted, with backslashes",
              find_known_names,
              {{"没能还原：Anna Schmidt Ausweis X7J4K9P2Q.jpg 在修改日期之后", "没能还原：<name:1>.jpg 在修改日期之后"},
               {"moved Anna Schmidt/Ausweis X7J4K9P2Q.JPG and trip/passport.pdf to 2019",
                "moved <name:1>/<name:2>.JPG and <name:3>/<name:4>.pdf to 2019"},
               {"“京A·12345 违章”里的「李四 护照 E12345678.heic」", "“<name:1>”里的「<name:2>.heic」"},
               {R"(\backup\Anna Schmidt\trip\passport.pdf, 张伟 13812345678的照片)",
                R"(\backup\<name:1>\<name:2>\<name:3>.pdf, <name:4>的照片)"},
               {"Anna Schmidt Ausweis X7J4K9P2Q (2).jpg and 1234.jpg",
                "<name:1> (2).jpg and <name:2>.jpg"}},
              {"Anna Schmidtke, trip report, a trip/ 2019/03, 1234.jpeg, /usr/share/doc/passport.pdf",
               "DCIM/100CANON/IMG_0002.JPG 2019, passport.txt, IMG_0001s"}},
         }},
        {"positions",
         {
             {"numbers after a latitude's or longitude's name",
              find_keyed_positions,
              {{R"({"gps_lon":-0.1278,"x":1})", R"({"gps_lon":null,"x":1})"},
               {"gps_lon=-0.1278, ok", "gps_lon=null, ok"},
               {R"(\"lat\":31.2,\"LNG\": \"121.5\")", R"(\"lat\":null,\"LNG\": \"null\")"},
               {"Latitude=12.5 longitude: -3", "Latitude=null longitude: null"},
               {"?lat=31.2&lon=121.4 GPSLatitude: 31.2", "?lat=null&lon=null GPSLatitude: null"},
               {"lat 31.2345 lon 121.4567; lat 48.85837 long 2.29448", "lat null lon null; lat null long null"},
               {"latitude纬度纬度纬度纬=5", "latitude纬度纬度纬度纬=null"}},
              {"gps_lat                        =1", "latitude纬度纬度纬度纬度=5", "long 12 frames, lat long"}},
             {"degrees, minutes and seconds",
              find_dms_positions,
              {{"GPS 31°14'4.44\" N 121 deg 27' 24.44\" E; 4.44\" N", "GPS <coord> <coord>; <coord>"},
               {"拍摄于 31度14分4秒 N，121度27分", "拍摄于 <coord>，<coord>"},
               {"31d14m4.44s N 121d27m24.44s E, 31º14'4,44\"N, 31.2304°, 121.4737°",
                "<coord> <coord>, <coord>, <coord>, <coord>"}},
              {"rotated 90° in 0.5, 1.25 s; score 0.91; 3840x2160", "Kim's 12's", "旋转90度，用时3分20秒",
               "hue 200.125°, rotated 180.000°, tilt -2.500°, CPU 45.000°C, straighten 1.250 deg, 旋转 90.0000 度",
               "took 1d14m, 2d3h4m5s"}},
             {"degrees and decimal minutes",
              find_ddm_positions,
              {{"40 41.352N 074 02.670W", "<coord> <coord>"}, {"N40 41.352 W074 02.670", "<coord> <coord>"}},
              {"ISO 100 1/250 f/2.8 35.0 mm, 3 12.5 s"}},
             {"pairs with hemisphere letters",
              find_hemisphere_pairs,
              {{"N31.23456 E121.45678; 31.23456S, 121.45678W", "<coord> <coord>; <coord>, <coord>"},
               {"31:14:04.44N 121:27:24.44E", "<coord> <coord>"}},
              {"1.5 s, 2.5e+3, 10:23:45 N 12 frames"}},
             {"pairs of decimals that fit a latitude and a longitude after a word that names a position, or "
              "with four places each, bare",
              find_decimal_pairs,
              {{"Position: 31.2345678 121.4567891 ok, location=31.23,121.47", "Position: <coord> <coord> ok, "
                                                                             "location=<coord>,<coord>"},
               {"GPS Position : 31.2304 121.4737; 坐标：31.2304, 121.4737", "GPS Position : <coord> <coord>; "
                                                                         "坐标：<coord>, <coord>"},
               {"POINT(121.4737 31.2304) <coordinates>121.4737,31.2304,0</coordinates>",
                "POINT(<coord> <coord>) <coordinates><coord>,<coord>,0</coordinates>"},
               {R"({"gps":[31.2345678,121.4567891],"location":"31.2304,121.4737","center":[121.47,31.23]})",
                R"({"gps":[null,null],"location":"<coord>,<coord>","center":[null,null]})"},
               {"at -33.8651 151.2099 and 31.2304, 121.4737; 48.85837000 2.29448000.",
                "at <coord> <coord> and <coord>, <coord>; <coord> <coord>."}},
              {"box 0.1234567, 0.7654321 score 0.9876543, at 31.2345678 121.4567891 ms",
               "scale 1.5000 2.0000, aspect ratio 1.7778, 0.5625, zoom 1.2500, 1.2500, ratio 45.6789, 120.5678",
               R"({"rate":[12.3456,45.6789],"scale":[1.5000,2.2500],"weights":[31.2345678,121.4567891]})"}},
             {"ISO 6709",
              find_iso6709_positions,
              {{"location.ISO6709: +40.6892-074.0445+010.000/", "location.ISO6709: <coord>/"},
               {"at +404121-0740240/ and +40.6892-074.0445", "at <coord>/ and <coord>"},
               {"+35.658632+139.745411+030.00CRSWGS_84/ and +404121-0740240+010",
                "<coord>/ and <coord>"}},
              {"UTC+08:00, 2026-01-01T10:00:00+08:00, ExposureCompensation +0.3"}},
             {"NMEA sentences",
              find_nmea_positions,
              {{"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
                "$GPGGA,123519,<coord>,N,<coord>,E,1,08,0.9,545.4,M,46.9,M,,*47"}},
              {"$GPGSV,3,1,11,03,03,111,00,04,15,270,00*74"}},
             {"EXIF's rationals after a latitude's or longitude's name",
              find_rational_positions,
              {{"Exif.GPSInfo.GPSLatitude                     Rational    3  31/1 14/1 444/100",
                "Exif.GPSInfo.GPSLatitude                     Rational    3  <coord>"},
               {"GPSLongitude=121/1,27/1,2444/100 GPSDestLatitude: 3123/100",
                "GPSLongitude=null GPSDestLatitude: null"},
               {R"({"GPSLatitude":"31/1 14/1 444/100"})", R"({"GPSLatitude":"null"})"}},
              {"ExposureTime 1/250 FNumber 28/10 FocalLength 50/1 ExposureBiasValue -1/3",
               "Exif.Photo.LensSpecification  Rational  4  24/1 70/1 28/10 28/10",
               "GPSTimeStamp 10/1 30/1 15/1 GPSAltitude 1234/10 GPSLatitudeRef N"}},
             {"positions after their Chinese words",
              find_chinese_positions,
              {{"北纬31度14分4.44秒 东经121度27分24.44秒", "北纬<coord> 东经<coord>"},
               {"纬度：31.230416，经度：121.473701；南纬 33.86° 西经 70.5度",
                "纬度：<coord>，经度：<coord>；南纬 <coord> 西经 <coord>"}},
              {"旋转90度，用时3分20秒，温度 31 度，已经过 12 分钟", "经度未知"}},
             {"grid references",
              find_grid_references,
              {{"grid 33UXP0500444996 and 18S UJ 23480 06470, 4QFJ 1234 5678",
                "grid <coord> and <coord>, <coord>"}},
              {"ILCE-7RM4A DC-S5M2 EOS 5D Mark IV 1DX 3DMK2 8GB DDR4 4K UHD 12MP 35mm F1.4 DG HSM | Art 012",
               "X-T5 XF16-55mmF2.8 R LM WR, A7M3 FE 24-70mm F2.8 GM II, 2x 1080P60"}},
             {"plus codes",
              find_plus_codes,
              {{"at 7FG49QCJ+2V, 8Q9M4J2R+RX8 and 9QCJ+2V 北京", "at <coord>, <coord> and <coord> 北京"},
               {"CWC8+R9 Mountain View; 849VCWC8+", "<coord> Mountain View; <coord>"}},
              {"H264+AAC C++ 2.5e+3 GMT+8 1080P+HDR 4K+ Wi-Fi 6E+BT"}},
             {"positions as XMP writes them",
              find_xmp_positions,
              {{"<exif:GPSLatitude>31,14.074N</exif:GPSLatitude> exif:GPSLongitude=\"121,27,24.44E\"",
                "<exif:GPSLatitude><coord></exif:GPSLatitude> exif:GPSLongitude=\"null\""}},
              {"1,234,567 bytes, 12,5 N·m, 3,14 E, 1,2,3 W"}},
             {"UTM coordinates after their name or with their letters",
              find_utm_positions,
              {{"UTM 51R 355123 3456789, 33U 500000mE 5500000mN", "UTM <coord>, <coord>"}},
              {"51R 355123 3456789 rows, zone 3A 123456 1234567"}},
             {"three-word addresses",
              find_word_addresses,
              {{"///filled.count.soap and https://w3w.co/index.home.raft", "///<coord> and https://w3w.co/<coord>"}},
              {"a///b, ///a.b, ///Filled.Count.Soap.x"}},
             {"geohashes and other codes of places, by their name",
              find_named_place_codes,
              {{"geohash: wtw3sjq6q, geohash wtw3sjq6q https://geohash.org/u4pruydqqvj",
                "geohash: <coord>, geohash <coord> https://geohash.org/<coord>"},
               {R"({"geohash":"wtw3sjq6q","plusCode":"7FG49QCJ+2V","mgrs":"33UXP05004"})",
                R"({"geohash":"<coord>","plusCode":"<coord>","mgrs":"<coord>"})"}},
              {"geohash precision 9, sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}},
         }},
        {"credentials",
         {
             {"every value of a URL's query and fragment",
              find_url_queries,
              {{"GET https://cdn.example/a.jpg?sig=Zm9vYmFy&se=2026-01-01 ok",
                "GET https://cdn.example/a.jpg?sig=<secret>&se=<secret> ok"},
               {"https://b.s3.amazonaws.com/k?X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20260101&"
                "X-Amz-Signature=fe5f80f77d5fa3beca038a248ff027d0445342fe2855ddc963176630326f1024",
                "https://b.s3.amazonaws.com/k?X-Amz-Credential=<secret>&X-Amz-Signature=<secret>"},
               {"see https://app.example/cb?code=4/0AX4XfWh&state=af0ifjsldkj.",
                "see https://app.example/cb?code=<secret>&state=<secret>."},
               {"https://x.example/?sessionid=8f2a9c#access_token=ya29.a0Af&expires_in=3599",
                "https://x.example/?sessionid=<secret>#access_token=<token>&expires_in=3599"},
               {"https://app.example/verify?code=492039&pin=1234&q=kim&uid=1000",
                "https://app.example/verify?code=<secret>&pin=<secret>&q=<secret>&uid=<secret>"},
               {"GET /auth/callback?code=4/0AX4XfWh&state=xyz 302",
                "GET <path>?code=<secret>&state=<secret> 302"},
               {"https://maps.example/?lat=31.2&z=12", "https://maps.example/?lat=null&z=12"}},
              {"https://example.com/docs#intro", "update https://updates.example/latest (arch x86_64)",
               "login?user=x&y", "GET /thumb/256/98765?v=1710489600&f=0&t=2 200, /ipc/assets_page?limit=200&offset=400"}},
             {"tokens of well-known services by their start",
              find_prefixed_tokens,
              {{"pushed ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8, slack xoxb-1234567890-AbCdEfGhIj aws "
                "AKIAIOSFODNN7EXAMPLE",
                "pushed <secret>, slack <secret> aws <secret>"},
               {"AIzaSyA1b2C3d4E5f6G7h8I9j0KlMnOpQrStUvW sk-proj-Ab3dEf6hIj9kLm2nOp5qRs8tUv "
                "hf_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789 glpat-Ab1Cd2Ef3Gh4Ij5Kl6Mn.",
                "<secret> <secret> <secret> <secret>."}},
              {"sk-1 ghp_short AKIA"}},
             {"a chat bot's token",
              find_bot_tokens,
              {{"bot 123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw0 ok", "bot <secret> ok"}},
              {"01:00:00:00 12:34:56 1234567:abc"}},
             {"Bearer and Basic values, every member of a Digest header",
              find_auth_schemes,
              {{"sent basic dXNlcjpodW50ZXIy", "sent basic <secret>"},
               {"Bearer eyJhbGciOi.J9x-_~+/=", "Bearer <secret>"},
               {"WWW-Authenticate: Digest realm=\"nas\", nonce=\"dcd98b7102dd2f0b\"",
                "WWW-Authenticate: Digest realm=\"<secret>\", nonce=\"<secret>\""}},
              {"bearer bonds, basic idea"}},
             {"JSON web tokens",
              find_web_tokens,
              {{"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJraW0ifQ.dBjftJeZ4CVPmB92K27uhbUJU1p1r_wW1gFWFOEjXk end",
                "jwt <secret> end"}},
              {}},
             {"private keys in PEM",
              find_private_keys,
              {{"-----BEGIN PRIVATE KEY-----\n"
                "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\nVJTUt9Us8cKBwko\n"
                "-----END PRIVATE KEY-----",
                "-----BEGIN PRIVATE KEY-----<secret>-----END PRIVATE KEY-----"},
               {"-----BEGIN PGP PRIVATE KEY BLOCK-----\\nVersion: GnuPG v2\\n\\nlQOYBF0dYbEBCADC\\n=9qOs\\n"
                "-----END PGP PRIVATE KEY BLOCK-----",
                "-----BEGIN PGP PRIVATE KEY BLOCK-----<secret>-----END PGP PRIVATE KEY BLOCK-----"},
               {"----BEGIN RSA PRIVATE KEY----\nMIIEpAIBAAKCAQEA3Tz2\n----END RSA PRIVATE KEY---- and "
                "-----BEGIN PGP SECRET KEY BLOCK-----\nlQOYBF0dYbEBCADC\n-----END PGP SECRET KEY BLOCK-----",
                "----BEGIN RSA PRIVATE KEY----<secret>----END RSA PRIVATE KEY---- and "
                "-----BEGIN PGP SECRET KEY BLOCK-----<secret>-----END PGP SECRET KEY BLOCK-----"},
               {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n[2026-01-15][10:00:00] next line",
                "-----BEGIN OPENSSH PRIVATE KEY-----<secret>\n[2026-01-15][10:00:00] next line"},
               {"privateExponent:\n    4f:2a:91:cc:0d:7e\n    13:88:b2:56\nprime1:\n    00:f1:2c:3d\nexponent1:",
                "privateExponent:\n    <secret>\nprime1:\n    <secret>\nexponent1:"}},
              {"-----BEGIN CERTIFICATE-----", "---- BEGIN SSH2 PUBLIC KEY ----", "modulus:\n    00:c3:a1:7f"}},
             {"the private members of a JSON web key",
              find_jwk_members,
              {{R"({"kty":"oct","k":"GawgguFyGrWKav7AX4VKUg","alg":"A128KW"})",
                R"({"kty":"oct","k":"<secret>","alg":"A128KW"})"},
               {R"(jwk {"kty":"EC","crv":"P-256","x":"f83OJ3D2","d":"jpsQnnGQmL)",
                R"(jwk {"kty":"EC","crv":"P-256","x":"f83OJ3D2","d":"<secret>)"}},
              {R"({"kty":"RSA","n":"0vx7agoebGcQSuu","e":"AQAB","d":"","alg":"RS256"})", R"({"d":"2024-03-15","p":3})"}},
             {"the private lines of PuTTY key files",
              find_key_files,
              {{"PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: ed25519-key-20240101\n"
                "Public-Lines: 2\nAAAAC3NzaC1lZDI1NTE5AAAAIJ7k\nQwpkLm9\nPrivate-Lines: 2\nAAAAIBC1xZ8kQ2wR\n"
                "Zm9vYmFy\nPrivate-MAC: 6f1d0c3e9b5a",
                "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: ed25519-key-20240101\n"
                "Public-Lines: 2\nAAAAC3NzaC1lZDI1NTE5AAAAIJ7k\nQwpkLm9\nPrivate-Lines: 2\n<secret>\n"
                "Private-MAC: <secret>"},
               {"Private-Lines: 3\nAAAAIBC1xZ8kQ2wR", "Private-Lines: 3\n<secret>"}},
              {"Public-Lines: 6, Private-Lines: none"}},
             {"long base64 runs",
              find_base64_runs,
              {{"MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKBwko", "<secret>"}},
              {"report r1797360035-877072f1 session s7f0ccbbaf3 id 550e8400-e29b-41d4-a716-446655440000"}},
             {"options that take a credential",
              find_option_credentials,
              {{"tool --api-key k3y9 --secret 's3 cr3t' --client-secret=x1 --pass hunter9",
                "tool --api-key <secret> --secret '<secret>' --client-secret=<secret> --pass <secret>"},
               {"mount --password hunter9 //nas/share", "mount --password <secret> <path>"},
               {R"(argv ["tool","--password","hunter9"])", R"(argv ["tool","--password","<secret>"])"},
               {"sshpass -p hunter9 ssh nas; mysql -u kim -p \"hunter 9\" db",
                "sshpass -p <secret> ssh nas; mysql -u kim -p \"<secret>\" db"},
               {"curl -u kim:hunter9 -b 'session=8f2a9c; theme=dark' --cookie \"sid=abc123\" x",
                "curl -u kim:<secret> -b 'session=<secret>; theme=<secret>' --cookie \"sid=<secret>\" x"}},
              {"ssh -p 2222 nas; docker run -p 8080:80 x; mkdir -p /usr/share/x; gcc -pthread",
               "--password-file=/etc/x --no-pass-through -p", "curl -b cookies.txt -u kim"}},
             {"values whose name says they are secret",
              find_named_credentials,
              {{"login?user=x&password=hunter2&x=1", "login?user=x&password=<secret>&x=1"},
               {R"({"password":"hunter2","n":1})", R"({"password":"<secret>","n":1})"},
               {"client_secret = s3cr3t; API_KEY: abc123 X-Api-Key: k3y",
                "client_secret = <secret>; API_KEY: <secret> X-Api-Key: <secret>"},
               {R"({"token":12345,"x":true})", R"({"token":null,"x":true})"},
               {"pwd=hunter2 pass: hunter2", "pwd=<secret> pass: <secret>"},
               {R"({"pass":"correct horse"})", R"({"pass":"<secret>"})"},
               {"otp=492039 psk=\"correct horse\" wpa_passphrase=hunter22 auth_token=x",
                "otp=<secret> psk=\"<secret>\" wpa_passphrase=<secret> auth_token=<token>"},
               {"[wifi-security]\nkey-mgmt=wpa-psk\npsk=hunter22\nwep-key0=0123456789abc\nwep_key1=\"abcde\"",
                "[wifi-security]\nkey-mgmt=wpa-psk\npsk=<secret>\nwep-key0=<secret>\nwep_key1=\"<secret>\""},
               {"key=f3a9c2e1b7d4 sig: 5d41402abc4b2a76 session=8f2a9c0d1e",
                "key=<secret> sig: <secret> session=<secret>"}},
              {"passwords 3 tokenizer ok", "tokens: 12, passes 3, key: map.style",
               "pass: 3 of 5, token: 512 of 2048, pass=2", "signal: 11, sig: 11, session: new"}},
             {"a password after its word without a mark",
              find_spaced_credentials,
              {{"password hunter6", "password <secret>"},
               {"psk \"Kim's home 5G\"", "psk \"<secret>\""},
               {"iface wlan0 inet dhcp\n  wpa-psk hunter22", "iface wlan0 inet dhcp\n  wpa-psk <secret>"}},
              {"password incorrect for this account", "passwords: 2"}},
             {"headers whose value is a credential: every cookie, Authorization after its scheme",
              find_header_credentials,
              {{"Cookie: theme=dark; session=8f2a9c0d", "Cookie: theme=<secret>; session=<secret>"},
               {"Set-Cookie: SID=31d4d96e407aad42; Path=/; HttpOnly",
                "Set-Cookie: SID=<secret>; Path=/; HttpOnly"},
               {"Authorization: Basic dXNlcjpodW50ZXIy", "Authorization: Basic <secret>"},
               {"Authorization: Digest username=\"kim\", realm=\"nas\", nonce=\"dcd98b7102dd2f0b\", "
                "response=\"6629fae49393a05397450978507c4ef1\", qop=auth, nc=00000001",
                "Authorization: Digest username=\"<secret>\", realm=\"<secret>\", nonce=\"<secret>\", "
                "response=\"<secret>\", qop=<secret>, nc=<secret>"}},
              {"Cookies: 3 accepted"}},
             {".netrc entries",
              find_netrc_credentials,
              {{"machine nas login kim password hunter6", "machine nas login <secret> password <secret>"},
               {"machine nas\n  login kim\n  password \"hunter 6\"",
                "machine nas\n  login <secret>\n  password \"<secret>\""}},
              {"the machine was asleep; default settings"}},
             {"Wi-Fi QR codes: the password, and the network's name",
              find_wifi_codes,
              {{"WIFI:S:Kim Home;T:WPA;P:hunter22;H:false;;", "WIFI:S:<ssid>;T:WPA;P:<secret>;H:false;;"},
               {"scan wifi:T:WPA;S:KimNet;P:pa\\;ss 22;;", "scan wifi:T:WPA;S:<ssid>;P:<secret>;;"}},
              {"wifi: connected, 5 GHz"}},
             {"values in XML that their element or name says are secret, serial numbers or Wi-Fi names",
              find_xml_values,
              {{R"(<string name="PreSharedKey">&quot;hunter22&quot;</string><string name="SSID">"Kim Net"</string>)",
                R"(<string name="PreSharedKey"><secret></string><string name="SSID"><ssid></string>)"},
               {"<string-array name=\"WEPKeys\" num=\"4\">\n<item value=\"&quot;abcde&quot;\" />\n</string-array>",
                "<string-array name=\"WEPKeys\" num=\"4\">\n<item value=\"<secret>\" />\n</string-array>"},
               {"<key>Password</key>\n<string>hunter22</string> <keyMaterial>hunter22</keyMaterial>",
                "<key>Password</key>\n<string><secret></string> <keyMaterial><secret></keyMaterial>"},
               {"<WLANProfile><name>KimNet</name><SSIDConfig><SSID><hex>4B696D4E6574</hex><name>KimNet</name>",
                "<WLANProfile><name><ssid></name><SSIDConfig><SSID><hex><ssid></hex><name><ssid></name>"}},
              {R"(<int name="Version" value="3" /><string name="Model">Pixel 8</string><null name="WEPKeys" />)",
               "<key>CFBundleVersion</key><string>0.1.4</string>"}},
             {"Wi-Fi networks and passwords on command lines and in network configurations",
              find_wifi_commands,
              {{"wpa_passphrase KimNet hunter22; nmcli device wifi connect \"Kim Net\" password hunter22",
                "wpa_passphrase <ssid> <secret>; nmcli device wifi connect \"<ssid>\" password <secret>"},
               {"iwctl station wlan0 connect KimNet; networksetup -setairportnetwork en0 KimNet hunter22",
                "iwctl station wlan0 connect <ssid>; networksetup -setairportnetwork en0 <ssid> <secret>"},
               {"iface wlan0 inet dhcp\n  wpa-ssid Kim Net\n", "iface wlan0 inet dhcp\n  wpa-ssid <ssid>\n"},
               {"wifis:\n  wlan0:\n    access-points:\n      \"Kim Net\":\n        password: x1\n      Guest:\n",
                "wifis:\n  wlan0:\n    access-points:\n      \"<ssid>\":\n        password: <secret>\n      <ssid>:\n"},
               {"[service_wifi_0123456789ab_4b696d4e6574_managed_psk]\nName=KimNet\nFavorite=true",
                "[service_wifi_0123456789ab_<ssid>_managed_psk]\nName=<ssid>\nFavorite=true"}},
              {"connect to the database failed, wifi: connected, ssid count 3",
               "POST /ipc/connect 200, nmcli general status, access-points: 4"}},
             {"a password after its Chinese name",
              find_chinese_credentials,
              {{"WiFi密码：hunter22，登录口令=abc123", "WiFi密码：<secret>，登录口令=<secret>"},
               {"密码是 Kim2024! 验证码 492039 密钥：“open sesame”", "密码是 <secret> 验证码 <secret> 密钥：“<secret>”"}},
              {"密码错误，请重新输入密码", "修改密码：成功"}},
         }},
        {"personal data",
         {
             {"e-mail addresses, encoded or with international domains",
              find_emails,
              {{"from kim.lee+photos@example.co.uk, ok", "from <email>, ok"},
               {"to alice.smith%40example.com", "to <email>"},
               {R"(mail kim.lee\u0040example.com)", "mail <email>"},
               {"kim@bücher.de, ok", "<email>, ok"},
               {"写信给kim@例え.テスト；kim@example.com发送成功", "写信给<email>；<email>发送成功"},
               {"Pelé@example.com, δοκιμή@παράδειγμα.δοκιμή, 我買@屋企.香港, медведь@с-балалайкой.рф",
                "<email>, <email>, <email>, <email>"}},
              {"@twitter a@b", "icon@2x.png /assets/logo@3x.webp react@18.2.0 @types/node@20.1.0"}},
             {"e-mail addresses with a full-width or HTML-encoded at sign",
              find_encoded_emails,
              {{"mail kim.lee＠example.com, ok; 写信给 kim＠example．com。", "mail <email>, ok; 写信给 <email>。"},
               {"kim&#64;example&#46;com kim&#x40;example.org lee&commat;example&period;cn",
                "<email> <email> <email>"},
               {"kim.lee=40example.com =?UTF-8?Q?kim=2Elee=40example=2Ecom?= ｋｉｍ＠ｅｘａｍｐｌｅ．ｃｏｍ",
                "<email> =?UTF-8?Q?<email>?= <email>"}},
              {"Q&amp;A ＠ home, R&#x40;D", "size=40mm.lens width=40px"}},
             {"e-mail addresses spelled out",
              find_spelled_emails,
              {{"kim.lee [at] example [dot] com", "<email>"},
               {"write to erin (at) example (dot) com.", "write to <email>."}},
              {"meet (at) noon, [at] home"}},
             {"e-mail addresses written out in words",
              find_worded_emails,
              {{"kim dot lee at example dot com", "<email>"},
               {"write to kim AT example DOT co DOT uk now", "write to <email> now"}},
              {"look at example.com, failed at step 3, dot matrix at home"}},
             {"telephone numbers: China's mobiles and fixed lines, international and North American forms",
              find_phone_numbers,
              {{"手机 13812345678，座机 010-65529988", "手机 <phone>，座机 <phone>"},
               {"+86 138 1234 5678 / 0086-138-1234-5678 / (+86)13812345678", "<phone> / <phone> / <phone>"},
               {"电话：１３８１２３４５６７８ 或 （0755）8600 1234；138-1234-5678 021 6123 4567",
                "电话：<phone> 或 <phone>；<phone> <phone>"},
               {"call (415) 555-0132 or +1-202-555-0100, UTC+08:00, +44 20 7946 0958",
                "call <phone> or <phone>, UTC+08:00, <phone>"},
               {"call +1-202-555-0100, UTC+08:00, +44-20-7946-0958", "call <phone>, UTC+08:00, <phone>"},
               {"tel: 02161234567 (+44) 7700 900123", "tel: <phone> <phone>"},
               {"00 44 20 7946 0958, 0044 20 7946 0958, +1-202-555-0147x123, Tel.: 030 12345678, WeChat 13912345678",
                "<phone>, <phone>, <phone>, Tel.: <phone>, WeChat <phone>"},
               {"86-138-1234-5678 or 44-20-7946-0958", "<phone> or <phone>"}},
              {"扫描完成：共 12345 张照片，价格 ￥13888，用时 13812345678 毫秒，2024-03-15 拍摄",
               "free 15032385536 bytes, size=13912345678, took 13812 ms, at 1797424549123",
               "WHERE size > 13812345678 AND mtime < 1797424549; pid 12345 tid 139912345678912",
               "offset +12.3456789, x=138.12345678",
               "IMG_20240315_123045.jpg 20240315 1710489600 2024年3月15日 v13.8.12 build 21E236",
               "offset 1048576 of 15032385536, sizes 256 512 1024, hexdump 00 44 20 79 46 09 58",
               "counters: retries=3/5 queued=12 done=98765 failed=0, probe took 1234 ms for 12345678 bytes"}},
             {"Chinese resident identity numbers, by their check digit",
              find_resident_ids,
              {{"身份证 11010519491231002X，310104198506152344", "身份证 <idcard>，<idcard>"},
               {"旧证 110105491231002 证件 110105 19491231 002X", "旧证 <idcard> 证件 <idcard>"}},
              {"id 310104198506152345 snowflake 1234567890123456789 at 20240315123045"}},
             {"IMEIs, by their check digit",
              find_imeis,
              {{"IMEI: 356938035643809, 35-209900-176148-1; 490154203237518",
                "IMEI: <serial>, <serial>; <serial>"},
               {"imei2=35693803564380 IMEISV 3569380356438001", "imei2=<serial> IMEISV <serial>"}},
              {"356938035643808 123456789012345"}},
             {"serial numbers of cameras, lenses and devices",
              find_serial_numbers,
              {{"SerialNumber=2041501234 LensSerialNumber: 0000c1234a",
                "SerialNumber=<serial> LensSerialNumber: <serial>"},
               {"Serial Number                   : 062023001234", "Serial Number                   : <serial>"},
               {R"({"BodySerialNumber":"2041501234"})", R"({"BodySerialNumber":"<serial>"})"},
               {"Exif.Photo.BodySerialNumber  Ascii  11  2041501234",
                "Exif.Photo.BodySerialNumber  Ascii  11  <serial>"},
               {"LensSerialNumber 0000c1234a", "LensSerialNumber <serial>"},
               {"  iSerial                 3 0123456789ABCDEF", "  iSerial                 3 <serial>"},
               {"UDID: 2b6f0cc904d137be2e1730235f5664094b831186 udid 2b6f0cc904d137be2e1730235f5664094b831186",
                "UDID: <serial> udid <serial>"}},
              {"serial port ttyS0, SerialNumber unknown, LensSerialNumber: (none)", "  iSerial                 0 "}},
             {"values of Android's properties and udev's keys whose name says what they are",
              find_property_values,
              {{"[ro.serialno]: [R58M1234ABC] [ro.boot.serialno]: [ZY2245LMNP]",
                "[ro.serialno]: [<serial>] [ro.boot.serialno]: [<serial>]"},
               {R"(ATTRS{serial}=="R58N5678XYZ", ENV{ID_SERIAL_SHORT}="R58N5678XYZ")",
                R"(ATTRS{serial}=="<serial>", ENV{ID_SERIAL_SHORT}="<serial>")"}},
              {"[ro.product.model]: [SM-S9180] [persist.sys.timezone]: [Asia/Shanghai]",
               R"(ATTRS{idVendor}=="04a9", SUBSYSTEM=="usb")"}},
             {"Android devices as adb names them",
              find_adb_serials,
              {{"adb -s R58M1234ABC shell getprop", "adb -s <serial> shell getprop"},
               {"List of devices attached\nR58M1234ABC\tdevice usb:1-1 product:beyond1 model:SM_G973F",
                "List of devices attached\n<serial>\tdevice usb:1-1 product:beyond1 model:SM_G973F"}},
              {"1234 device files, camera device busy, adb -s", "usb 2-1: new high-speed USB device number 3"}},
             {"names of Wi-Fi networks",
              find_wifi_names,
              {{"SSID \"Kim Home 5G\" ssid=KimHome", "SSID \"<ssid>\" ssid=<ssid>"},
               {"802-11-wireless.ssid:      Kim Home", "802-11-wireless.ssid:      <ssid>"}},
              {"SSIDs: 3"}},
             {"identifiers of devices: phones' UDIDs, disks' serial numbers",
              find_device_ids,
              {{"device 00008030-001A35E2340B802E paired", "device <serial> paired"},
               {"/dev/disk/by-id/usb-WD_My_Passport_25E2_575834314134383433363032-0:0",
                "/dev/disk/by-id/usb-WD_My_Passport_25E2_<serial>-0:0"},
               {"by-id/usb-Kingston_DataTraveler_3.0_408D5C1612D3E461A9C20A38-0:0-part1",
                "by-id/usb-Kingston_DataTraveler_3.0_<serial>-0:0-part1"},
               {"by-id/wwn-0x5002538e40a12345 by-id/nvme-eui.0025385b71b12345 "
                "by-id/nvme-vendor_nvme_ab12cd34_1",
                "by-id/wwn-<serial> by-id/nvme-<serial> by-id/nvme-vendor_nvme_<serial>_1"}},
              {"id 550e8400-e29b-41d4-a716-446655440000 /dev/disk/by-id/usb-Generic_STORAGE_DEVICE",
               "/dev/disk/by-uuid/2f1e7c0a-8b4d-4c2e-9f3a-6d5e4c3b2a10"}},
             {"the owner's name in a device's name",
              find_device_owners,
              {{"synced Kim's iPhone and Kim Lee’s MacBook Pro",
                "synced <name>'s iPhone and <name>’s MacBook Pro"},
               {"李雷的 MacBook、韩梅梅的iPhone、Kims-iPad", "<name>的 MacBook、<name>的iPhone、<name>s-iPad"}},
              {"Apple's iPhone 15 Pro, 我的 iPhone 相册, it's phone time, Canon's PC app",
               "苹果的 iPhone 15 Pro，华为的手机", "Windows-PC Photos-iPad",
               "Model: Canon EOS 5D Mark IV, iPhone 13 Pro Max, Galaxy S23 Ultra (SM-S9180), Pixel 8 Pro",
               "iPhone 15 Pro Max back triple camera 6.86mm f/1.78"}},
             {"servers, shares, users and devices in the desktop's mount names",
              find_mount_names,
              {{"mounted smb-share:server=kimnas,share=family and sftp:host=nas.local,user=kimlee",
                "mounted smb-share:server=<host>,share=<path> and sftp:host=<host>,user=<user>"},
               {"mtp:host=SAMSUNG_SAMSUNG_Android_R58M1234ABC", "mtp:host=<host>"}},
              {"error:code=3"}},
         }},
        {"machines",
         {
             {"IPv4 addresses but loopback, multicast, public resolvers and versions",
              find_ipv4_addresses,
              {{"wan 203.0.113.7, from 93.184.216.34:443 (198.51.100.1)", "wan <ip>, from <ip>:443 (<ip>)"},
               {"nas 192.168.1.20:445, 10.0.0.7, 172.20.1.1", "nas <lan>:445, <lan>, <lan>"},
               {"camera 10.0.0.7, scanner 192.168.1.9, frame 203.0.113.7",
                "camera <lan>, scanner <lan>, frame <ip>"}},
              {"ffmpeg 10.2.1.3, Chrome/10.2.1.3, libvips-10.2.1.3, version 10.2.1.3, mask 255.255.255.0",
               R"({"ffmpegVersion":"10.2.1.3"})", "GPSVersionID 2.2.0.0",
               "Exif.GPSInfo.GPSVersionID                    Byte        4  2.2.0.0",
               "GPS Version ID                  : 2.2.0.0",
               "Mozilla/5.0 HeadlessChrome/120.0.0.0 Safari/537.36 Electron/28.1.0.0",
               "1.2.3.4.5 300.1.1.1 dns 8.8.8.8", "本机服务已启动，地址 127.160.149.109:36935",
               "1/250, 2.2.0.0, protocol 1.2.3.4, firmware 2.10.1.4, format 5.0.0.0"}},
             {"IPv6 addresses but loopback and multicast, in every notation",
              find_ipv6_addresses,
              {{"v6 2001:db8:85a3::8a2e:370:7334, 2001:0db8:85a3:0000:0000:8a2e:0370:7334 and "
                "::ffff:203.0.113.7",
                "v6 <ip>, <ip> and <ip>"},
               {"fe80::1c2b:3ff:fe4d:5e6f%wlan0 fd12:3456:789a::1", "<lan> <lan>"},
               {"[2001:db8::1]:443", "[<ip>]:443"},
               {"IPv6:2001:db8::1 addr:2a00:1450:4001:82a::200e 240e:3a1:4c2:e8b0::2",
                "IPv6:<ip> addr:<ip> <ip>"},
               {"nameserver 2001:4860:4860::8888 and 2606:4700:4700::1111", "nameserver <ip> and <ip>"}},
              {"::1 ff02::1 std::string Face::add 01:00:00:00 12:34:56.789"}},
             {"MAC addresses in every notation",
              find_mac_addresses,
              {{"wlan0 aa:bb:cc:dd:ee:ff AA-BB-CC-DD-EE-0F", "wlan0 <mac> <mac>"},
               {"aabbccddeeff 0011.2233.44ff AABB.CCDD.EEFF", "<mac> <mac> <mac>"},
               {"aa.bb.cc.dd.ee.ff AA.BB.CC.DD.EE.0F.", "<mac> <mac>."}},
              {"id 550e8400-e29b-41d4-a716-446655440000 123456789012", "10.20.30.40.50.60"}},
             {"host names of the local network",
              find_local_hosts,
              {{"kims-macbook.local nas.lan:445 printer.home.arpa.", "<host> <host>:445 <host>."}},
              {"tavrin.local_settings"}},
             {"the user at a machine",
              find_local_users,
              {{"kim@localhost root@192.168.1.2", "<user>@localhost <user>@<lan>"}},
              {}},
         }},
        {"login name",
         {
             {"the login name in any case, where no letter touches it",
              find_login_name,
              {{"ZQPROBEUSER logged in; zqprobeuser_backup zqprobeuser2",
                "<user> logged in; <user>_backup <user>2"}},
              {"zqprobeusers"}},
         }},
    };
    return table;
}

constexpr std::string_view kExampleToken = "fb4a0c3e9d2b7a8160f5e4d3c2b1a09f8e7d6c5b4a3928170f6e5d4c3b2a1908";

// ---- One string ----

// Every kind in turn over one text as its reader sees it.
std::string redact_plain(std::string text, const Prepared& with) {
    for (const Kind& kind : kinds()) {
        Decoded decoded(text);
        Cuts cuts;
        Scan scan{decoded.view(), decoded, with};
        for (const Rule& rule : kind.rules) rule.find(scan, cuts);
        if (!cuts.empty()) text = cuts.apply(text, decoded);
    }
    return text;
}

// ---- The document ----

enum class Token : unsigned char { Open, Close, Colon, Comma, String, Scalar };

struct Lexeme {
    Token type;
    std::size_t a, b;  // the token's bytes
};

// The end of the JSON string that starts at `i` (its closing quote's next
// byte), or npos when it is not one.
std::size_t string_end(std::string_view s, std::size_t i) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        unsigned char c = static_cast<unsigned char>(s[j]);
        if (c == '"') return j + 1;
        if (c < 0x20) return std::string_view::npos;
        if (c != '\\') continue;
        if (++j >= s.size()) return std::string_view::npos;
        if (s[j] == 'u') {
            if (hex4_at(s, j + 1) < 0) return std::string_view::npos;
            j += 4;
        } else if (std::string_view("\"\\/bfnrt").find(s[j]) == std::string_view::npos) {
            return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

// The end of a JSON number or literal at `i`, or `i`.
std::size_t scalar_end(std::string_view s, std::size_t i) {
    for (std::string_view word : {"true", "false", "null"})
        if (s.substr(i, word.size()) == word) return i + word.size();
    std::size_t j = i;
    if (j < s.size() && s[j] == '-') ++j;
    if (j >= s.size() || !ascii_digit(s[j])) return i;
    if (s[j] == '0') ++j;
    else while (j < s.size() && ascii_digit(s[j])) ++j;
    if (j < s.size() && s[j] == '.') {
        if (j + 1 >= s.size() || !ascii_digit(s[j + 1])) return i;
        for (++j; j < s.size() && ascii_digit(s[j]);) ++j;
    }
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j >= s.size() || !ascii_digit(s[j])) return i;
        while (j < s.size() && ascii_digit(s[j])) ++j;
    }
    return j;
}

// The text as JSON's tokens, or nothing when it holds anything else.
std::optional<std::vector<Lexeme>> lex(std::string_view s) {
    std::vector<Lexeme> out;
    for (std::size_t i = 0; i < s.size();) {
        char c = s[i];
        switch (c) {
            case ' ': case '\t': case '\n': case '\r': ++i; continue;
            case '{': case '[': out.push_back({Token::Open, i, i + 1}); ++i; continue;
            case '}': case ']': out.push_back({Token::Close, i, i + 1}); ++i; continue;
            case ':': out.push_back({Token::Colon, i, i + 1}); ++i; continue;
            case ',': out.push_back({Token::Comma, i, i + 1}); ++i; continue;
            case '"': {
                std::size_t e = string_end(s, i);
                if (e == std::string_view::npos) return std::nullopt;
                out.push_back({Token::String, i, e});
                i = e;
                continue;
            }
            default: {
                std::size_t e = scalar_end(s, i);
                if (e == i) return std::nullopt;
                out.push_back({Token::Scalar, i, e});
                i = e;
            }
        }
    }
    return out;
}

// The text of a JSON string token, its escapes decoded.
std::string unquote(std::string_view token) {
    std::string out;
    out.reserve(token.size());
    std::string_view body = token.substr(1, token.size() - 2);
    for (std::size_t i = 0; i < body.size();) {
        std::size_t escape = std::min(body.find('\\', i), body.size());
        out.append(body, i, escape - i);
        if (escape == body.size()) break;
        // The lexer let only whole escapes through.
        i = escape + std::max<std::size_t>(decode_json_escape(body, escape, out), 1);
    }
    return out;
}

// How deep strings that hold JSON texts are walked in turn.
constexpr int kMaxNesting = 4;

// A line that opens and closes as a JSON object or array does.
bool json_line(std::string_view s) {
    std::size_t first = s.find_first_not_of(" \t\r\n");
    std::size_t last = s.find_last_not_of(" \t\r\n");
    return first != std::string_view::npos && ((s[first] == '{' && s[last] == '}') || (s[first] == '[' && s[last] == ']'));
}

class Walker {
  public:
    explicit Walker(const Prepared& with) : with_(with) {}

    // A JSON text string by string, or nothing when it is not made of JSON's tokens.
    std::optional<std::string> json(std::string_view text, int depth) const;

    // A string's text: a JSON text inside it is walked as one, and so is
    // each of its lines that is one (a log's line of JSON, as an event's
    // member holding the same line is); the rest is redacted as plain text,
    // the lines between two JSON lines together.
    std::string text(std::string decoded, int depth) const {
        if (depth >= kMaxNesting) return redact_plain(std::move(decoded), with_);
        std::size_t first = decoded.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && (decoded[first] == '{' || decoded[first] == '['))
            if (auto walked = json(decoded, depth + 1)) return std::move(*walked);
        std::string out;
        bool walked_any = false;
        std::size_t plain = 0;  // where the plain lines not yet redacted start
        for (std::size_t line = 0; line < decoded.size();) {
            std::size_t end = std::min(decoded.find('\n', line), decoded.size());
            std::string_view l = std::string_view(decoded).substr(line, end - line);
            if (end - line < decoded.size() && json_line(l)) {
                if (auto walked = json(l, depth + 1)) {
                    if (!walked_any) out.reserve(decoded.size());
                    walked_any = true;
                    if (line > plain) out += redact_plain(decoded.substr(plain, line - plain), with_);
                    out += *walked;
                    plain = end;
                }
            }
            line = end + 1;
        }
        if (!walked_any) return redact_plain(std::move(decoded), with_);
        if (plain < decoded.size()) out += redact_plain(decoded.substr(plain), with_);
        return out;
    }

  private:
    // A string value whose name or flag says what it is.
    std::string value(std::string decoded, NameKind kind, FlagKind flag, int depth) const {
        if (kind == NameKind::MaybeSecret && !looks_random(decoded)) kind = NameKind::None;
        switch (kind) {
            case NameKind::Secret: case NameKind::MaybeSecret: case NameKind::Serial: case NameKind::WifiName:
            case NameKind::PlaceCode:
                return decoded.empty() ? decoded : std::string(name_placeholder(kind));
            case NameKind::Header: case NameKind::Cookie: case NameKind::Position: case NameKind::Place:
                decoded = cut(std::move(decoded),
                              [&](const Scan& scan, Cuts& cuts) { find_named_value(kind, scan, cuts); });
                break;
            case NameKind::Phone: case NameKind::IdCard:
                if (std::any_of(decoded.begin(), decoded.end(), ascii_digit))
                    return std::string(name_placeholder(kind));
                break;
            case NameKind::Version:
                if (!decoded.empty() && ascii_digit(decoded.front()) &&
                    decoded.find_first_not_of("0123456789.") == std::string::npos)
                    return decoded;
                break;
            case NameKind::None:
                break;
        }
        if (flag != FlagKind::None)
            decoded = cut(std::move(decoded),
                          [&](const Scan& scan, Cuts& cuts) { find_flag_value(flag, scan, cuts); });
        return text(std::move(decoded), depth);
    }

    template <class Find>
    std::string cut(std::string text, Find&& find) const {
        Decoded decoded(text);
        Cuts cuts;
        find(Scan{decoded.view(), decoded, with_}, cuts);
        return cuts.empty() ? text : cuts.apply(text, decoded);
    }

    const Prepared& with_;
};

// A value stands where a member's name or an array's item is expected; its
// name says what it is in an object, the array's own name in an array. Inside
// a member named as a secret, every value is one.
struct Frame {
    bool array = false;
    NameKind name = NameKind::None;  // of the member being read, or of the array
    bool secret = false;             // under a member named as a secret
    FlagKind flag = FlagKind::None;  // the array's previous item, when an option
    std::size_t number = SIZE_MAX;   // the array's previous item, when a number
};

bool hides_scalar(NameKind kind, std::string_view token) {
    if (token == "null") return false;
    switch (kind) {
        case NameKind::Secret: case NameKind::Serial: case NameKind::WifiName: case NameKind::PlaceCode:
            return true;
        case NameKind::MaybeSecret: return looks_random(token);
        case NameKind::Position: case NameKind::Phone: case NameKind::IdCard:
            return token != "true" && token != "false";
        default: return false;
    }
}

std::optional<std::string> Walker::json(std::string_view s, int depth) const {
    auto lexed = lex(s);
    if (!lexed) return std::nullopt;
    const std::vector<Lexeme>& t = *lexed;
    // A JSON web key ("kty") names its private parts with single letters.
    bool jwk = false;
    for (std::size_t k = 0; k + 1 < t.size() && !jwk; ++k)
        jwk = t[k].type == Token::String && t[k + 1].type == Token::Colon &&
              s.substr(t[k].a, t[k].b - t[k].a) == "\"kty\"" && jwk_key_type(s, t[k].b);
    // The replacement of each token that changes.
    std::vector<std::pair<std::size_t, std::string>> out;
    std::vector<Frame> frames(1);
    for (std::size_t k = 0; k < t.size(); ++k) {
        Frame& f = frames.back();
        std::string_view token = s.substr(t[k].a, t[k].b - t[k].a);
        NameKind kind = f.secret ? NameKind::Secret : f.name;
        switch (t[k].type) {
            case Token::Open: {
                Frame inner;
                inner.array = token == "[";
                inner.secret = kind == NameKind::Secret;
                if (inner.array) inner.name = kind;
                if (!f.array) f.name = NameKind::None;
                f.flag = FlagKind::None;
                f.number = SIZE_MAX;
                frames.push_back(inner);
                break;
            }
            case Token::Close:
                if (frames.size() > 1) frames.pop_back();
                break;
            case Token::Colon:
                break;
            case Token::Comma:
                if (!f.array) f.name = NameKind::None;
                break;
            case Token::String: {
                bool is_name = !f.array && k + 1 < t.size() && t[k + 1].type == Token::Colon;
                std::string decoded = unquote(token);
                std::string redacted;
                if (is_name) {
                    f.name = name_kind(decoded);
                    if (jwk && jwk_private_member(decoded)) f.name = NameKind::Secret;
                    redacted = text(decoded, depth);
                } else {
                    FlagKind flag = f.array ? f.flag : FlagKind::None;
                    if (f.array) {
                        f.flag = flag_kind(decoded);
                        f.number = SIZE_MAX;
                    }
                    redacted = value(decoded, kind, flag, depth);
                    if (!f.array) f.name = NameKind::None;
                }
                if (redacted != decoded) {
                    std::string quoted;
                    JsonWriter(quoted).value(redacted);
                    out.emplace_back(k, std::move(quoted));
                }
                break;
            }
            case Token::Scalar: {
                if (hides_scalar(kind, token)) {
                    out.emplace_back(k, "null");
                } else if (f.array && f.name == NameKind::Place && f.number != SIZE_MAX &&
                           t[k - 1].type == Token::Comma &&
                           decimal_position_pair(
                               s.substr(t[f.number].a, t[f.number].b - t[f.number].a), token)) {
                    // Two numbers side by side that read as a position.
                    if (out.empty() || out.back().first != f.number) out.emplace_back(f.number, "null");
                    out.emplace_back(k, "null");
                }
                if (f.array) {
                    f.flag = FlagKind::None;
                    f.number = k;
                } else {
                    f.name = NameKind::None;
                }
                break;
            }
        }
    }
    if (out.empty()) return std::string(s);
    std::string result;
    result.reserve(s.size());
    std::size_t copied = 0;
    for (const auto& [k, with] : out) {
        result.append(s, copied, t[k].a - copied);
        result += with;
        copied = t[k].b;
    }
    result.append(s, copied, std::string_view::npos);
    return result;
}

}  // namespace

}  // namespace redaction

std::string redact_report_text(std::string_view text, const RedactionContext& ctx) {
    redaction::Prepared with(ctx);
    redaction::Walker walker(with);
    // JSON readers take a NUL byte for the text's end: what follows it is
    // no part of the document, and is redacted as plain text.
    std::size_t nul = std::min(text.find('\0'), text.size());
    if (auto walked = walker.json(text.substr(0, nul), 0)) {
        if (nul < text.size()) *walked += redaction::redact_plain(std::string(text.substr(nul)), with);
        return std::move(*walked);
    }
    return redaction::redact_plain(std::string(text), with);
}

std::vector<RedactionRuleInfo> redaction_rules() {
    std::vector<RedactionRuleInfo> out;
    for (const auto& kind : redaction::kinds())
        for (const auto& rule : kind.rules) out.push_back({kind.name, rule.name, rule.hides, rule.keeps});
    return out;
}

std::string_view PathNames::placeholder(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = placeholders_.find(name);
    if (it == placeholders_.end())
        it = placeholders_.emplace(name, "<name:" + std::to_string(placeholders_.size() + 1) + ">").first;
    return it->second;
}

std::span<const std::string_view> redaction_example_names() {
    static constexpr std::string_view names[] = {
        "Anna Schmidt", "Anna Schmidt Ausweis X7J4K9P2Q.jpg", "Ausweis X7J4K9P2Q.jpg", "trip", "passport.pdf", "京A·12345 违章",
        "李四 护照 E12345678.jpg", "张伟 13812345678", "2019", "1234.jpg", "DCIM", "100CANON", "IMG_0001.JPG"};
    return names;
}

RedactionContext redaction_example_context() {
    std::vector<std::string> names(redaction_example_names().begin(), redaction_example_names().end());
    return build_redaction_context({"/srv/photos"}, "/home/kim", "zqprobeuser",
                                   {std::string(redaction::kExampleToken)}, std::move(names));
}

bool ends_path_run(char32_t c) {
    if (is_unicode_white_space(c)) return true;
    switch (c) {
        case U'"': case U'\'': case U'(': case U')': case U',': case U':': case U';':
        case U'<': case U'>': case U'[': case U']': case U'\\': case U'`': case U'{':
        case U'}': case U'\u3001': case U'\u3002': case U'\uFF0C': case U'\uFF1A':
        // CJK quotes and brackets: a message's marks around a path, never a name's.
        case U'\u201C': case U'\u201D': case U'\u300C': case U'\u300D': case U'\u300E': case U'\u300F':
        case U'\u3010': case U'\u3011': case U'\u300A': case U'\u300B': case U'\u3008': case U'\u3009':
        case U'\u3014': case U'\u3015': case U'\u3016': case U'\u3017': case U'\uFF08': case U'\uFF09':
            return true;
        default:
            return false;
    }
}

namespace {

// A folder given to us by the user or the environment, as the report may name it:
// absolute, more than "/", without its trailing slashes.
std::optional<std::string> usable_folder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.size() <= 1 || path.front() != '/') return std::nullopt;
    return path;
}

}  // namespace

RedactionContext build_redaction_context(const std::vector<std::string>& roots,
                                         const std::optional<std::string>& home,
                                         const std::optional<std::string>& user,
                                         const std::vector<std::string>& secrets, std::vector<std::string> names) {
    RedactionContext ctx;
    ctx.names = std::make_shared<PathNames>();
    ctx.known = know_names(std::move(names));
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (auto folder = usable_folder(roots[i])) ctx.roots.emplace_back(*folder, i + 1);
    std::stable_sort(ctx.roots.begin(), ctx.roots.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    if (home) ctx.home = usable_folder(*home);
    // A name replaced wherever it stands must not be one of the report's own
    // words (true, false, null, a number, a placeholder), nor so short or
    // common that it names nobody.
    static constexpr std::string_view own_words[] = {"root",  "true", "false", "null", "path",  "user",
                                                     "token", "secret", "email", "lan", "mac",   "ip",
                                                     "host",  "coord", "serial", "ssid"};
    auto own_word = [&](const std::string& name) {
        for (auto w : own_words)
            if (redaction::equal_ci(name, w)) return true;
        return false;
    };
    if (user && user->size() >= 2 && !own_word(*user) && !redaction::ascii_digit(user->front()) &&
        std::all_of(user->begin(), user->end(),
                    [](char c) { return redaction::ascii_alnum(c) || c == '_' || c == '-' || c == '.'; }))
        ctx.user = *user;
    for (const auto& secret : secrets)
        if (secret.size() >= 16) ctx.secrets.push_back(secret);
    return ctx;
}

std::shared_ptr<const KnownNames> know_names(std::vector<std::string> names) {
    if (names.empty()) return nullptr;
    return std::make_shared<const KnownNames>(std::move(names));
}

std::optional<std::string> home_from_environment() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return to_utf8_lossy(home);
}

KeptTail keep_text_tail(std::string_view text, std::size_t keep) {
    if (keep >= text.size()) return {std::string(text), false};
    std::size_t start = text.size() - keep;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    std::size_t nl = text.find('\n', start);
    if (nl != std::string_view::npos) start = nl + 1;
    return {std::string(text.substr(start)), true};
}

}  // namespace tavrin::report
