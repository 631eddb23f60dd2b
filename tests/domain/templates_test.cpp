// Rename templates and file names: parsing and its refusals, rendering for one
// photo, the cleaning of rendered and typed names, and folder names of plans.

#include "domain/templates.hpp"

#include <gtest/gtest.h>

#include "domain/plan_folders.hpp"
#include "lib/utf8.hpp"

using namespace tavrin;
using namespace tavrin::domain;

namespace {

TemplateContext dated(uint64_t seq = 1) {
    TemplateContext c;
    c.base_name = "IMG_0001";
    c.date_text = "2024-03-05";
    c.time_text = "07-08-09";
    c.seq = seq;
    return c;
}

// The rendered name, or "!" followed by the parse error's text.
std::string render(const std::string& tmpl, const TemplateContext& ctx) {
    auto t = parse_rename_template(tmpl);
    if (!t) return "!" + t.error().text();
    return render_name_template(*t, ctx).name;
}

}  // namespace

TEST(RenameTemplates, ParseAndRenderTable) {
    TemplateContext undated;
    undated.base_name = "IMG_0001";
    TemplateContext empty_base = undated;
    empty_base.base_name = "  ";
    TemplateContext place = dated();
    place.place = "Tokyo/Shibuya";
    TemplateContext slashes = dated();
    slashes.place = "a//b";
    TemplateContext tab = dated();
    tab.camera = "x\ty";
    TemplateContext big = dated(1234);
    TemplateContext second = dated(2);

    struct Case {
        const char* tmpl;
        const TemplateContext* ctx;
        const char* want;
    };
    const TemplateContext d = dated();
    const Case cases[] = {
        {"{date:yyyy-MM-dd}_{time:HHmmss}", &d, "2024-03-05_070809"},
        {"{date:yyyy-MM-dd}_{time:HHmmss}", &undated, "IMG_0001"},
        {"{camera} - {place}", &empty_base, "untitled"},
        {"{date:yyyy年M月d日}", &d, "2024年3月5日"},
        {"{date}", &d, "2024-03-05"},
        {"{date:yyyy}", &d, "2024"},
        {"{date:MM-dd}", &d, "03-05"},
        {"{date:yyyyMMdd}", &d, "20240305"},
        {"{time}", &d, "07-08-09"},
        {"{time:HH-mm}", &d, "07-08"},
        {"{ DATE }", &d, "2024-03-05"},
        {"{seq}", &d, "001"},
        {"{seq:2}", &second, "02"},
        {"{seq:3}", &second, "002"},
        {"{seq:0}", &d, "1"},
        {"{seq:9}", &d, "0001"},
        {"{seq:0001}", &d, "0001"},
        {"{seq}", &big, "1234"},
        {"{original}", &d, "IMG_0001"},
        {"{{date}}-{original}", &d, "{date}-IMG_0001"},
        {"{place}", &place, "Tokyo-Shibuya"},
        {"{place}", &slashes, "a-b"},
        {"{camera}", &tab, "x-y"},
        {"{original}2024..", &d, "IMG_00012024"},
        {"__x{original}", &d, "xIMG_0001"},
        {"a--b{original}", &d, "a-bIMG_0001"},
        {"a. b{original}", &d, "a. bIMG_0001"},
        {"  {date}  ", &d, "2024-03-05"},
        // Refusals.
        {"{seq:x}", &d, "!不支持的命名格式：{Seq:x}"},
        {"{seq:12345}", &d, "!不支持的命名格式：{Seq:12345}"},
        {"{seq:}", &d, "!不支持的命名格式：{Seq:}"},
        {"{date:YYYY}", &d, "!不支持的命名格式：{Date:YYYY}"},
        {"{camera:x}", &d, "!不支持的命名格式：{Camera:x}"},
        {"{ foo }", &d, "!未知的模板变量：{ foo }"},
        {"{}", &d, "!未知的模板变量：{}"},
        {"{{date}}", &d, "!模板至少要包含一个变量，例如 {date} 或 {original}"},
        {"a}b", &d, "!模板里有孤立的 }"},
        {"photo{date", &d, "!模板里有未闭合的 {"},
        {"photo{", &d, "!模板里有未闭合的 {"},
        {"{foo}}", &d, "!未知的模板变量：{foo}"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.tmpl, *c.ctx), c.want) << c.tmpl;
}

TEST(RenameTemplates, ReplacedCharactersAreNotedOncePerName) {
    auto t = parse_rename_template("{place}:{camera}");
    ASSERT_TRUE(t);
    TemplateContext c = dated();
    c.place = "a//b";
    c.camera = "x/y";
    auto r = render_name_template(*t, c);
    EXPECT_EQ(r.name, "a-b-x-y");
    EXPECT_EQ(r.replaced, (std::vector<char32_t>{U'/', U':'}));
    EXPECT_TRUE(template_uses_date_or_time(*parse_rename_template("x{time:HH-mm}")));
    EXPECT_FALSE(template_uses_date_or_time(*parse_rename_template("{original}")));
}

TEST(FileNames, SplitAndTypedNames) {
    using P = std::pair<std::string, std::optional<std::string>>;
    EXPECT_EQ(split_file_name("IMG_0001.HEIC"), (P{"IMG_0001", "HEIC"}));
    EXPECT_EQ(split_file_name(".profile"), (P{".profile", std::nullopt}));
    EXPECT_EQ(split_file_name("name."), (P{"name.", std::nullopt}));
    EXPECT_EQ(split_file_name("a.tar.gz"), (P{"a.tar", "gz"}));

    struct Case {
        const char* typed;
        const char* want;  // "!" + error
    };
    const Case cases[] = {
        {"  holiday ", "holiday.JPG"},
        {"holiday.png", "holiday.png"},
        {"a/b", "a-b.JPG"},
        {" -- ", "!手改的文件名不能只有非法字符"},
        {"..", "!手改的文件名不能是 . 或 .."},
        {".", "!手改的文件名不能是 . 或 .."},
        {"   ", "!手改的文件名不能为空"},
        // A leading dot would hide the file from the next scan.
        {".hidden", "!手改的文件名不能以 . 开头"},
        {" -.x.jpg", "!手改的文件名不能以 . 开头"},
    };
    for (const auto& c : cases) {
        auto r = manual_file_name(c.typed, "IMG_1.JPG");
        std::string got = r ? *r : "!" + r.error().text();
        EXPECT_EQ(got, c.want) << c.typed;
        if (!r) {
            EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
        }
    }
}

TEST(PlanFolders, StructuresGroupingsPlacesAndNumbers) {
    using S = FolderSegment;
    auto msg = [](const std::vector<S>& s) {
        auto v = validate_structure(s);
        return v ? std::string() : v.error().text();
    };
    EXPECT_EQ(msg({S::DateCompact, S::DateCompact}),
              "「年-月-日」只能单独作为一层，不能和其他层级组合");
    EXPECT_EQ(msg({S::Year, S::Year, S::Year, S::Year, S::Year}), "文件夹结构最多只能有四层");
    EXPECT_EQ(msg({S::Year, S::Year}), "同一个文件夹层级不能重复出现");
    EXPECT_EQ(msg({}), "");

    auto f = structure_folders({S::Year, S::Month, S::Day}, "2024-03-05");
    EXPECT_EQ(**f, (std::vector<std::string>{"2024", "03", "05"}));
    EXPECT_EQ(**structure_folders({S::DateCompact}, "2024-03-05"),
              (std::vector<std::string>{"2024-03-05"}));
    EXPECT_FALSE(*structure_folders({S::Year}, std::nullopt));
    EXPECT_TRUE((*structure_folders({}, std::nullopt))->empty());
    EXPECT_EQ(structure_folders({S::Year}, "24-3-5").error().text(), "日期格式不是 YYYY-MM-DD：24-3-5");

    EXPECT_EQ(grouping_folders(PlanGrouping::Month, std::nullopt, std::nullopt),
              (std::vector<std::string>{"未知日期", "未知日期"}));
    EXPECT_EQ(grouping_folders(PlanGrouping::Day, "2024-03-05", std::nullopt),
              (std::vector<std::string>{"2024", "2024-03-05"}));
    EXPECT_EQ(grouping_folders(PlanGrouping::Place, std::nullopt, "Paris / Montmartre."),
              (std::vector<std::string>{"Paris - Montmartre"}));
    EXPECT_EQ(grouping_folders(PlanGrouping::Place, std::nullopt, " . . "),
              (std::vector<std::string>{"未标注地点"}));

    EXPECT_EQ(numbered_name("/d/IMG.JPG", 1), "/d/IMG-1.JPG");
    EXPECT_EQ(numbered_name("/d/noext", 12), "/d/noext-12");
}

TEST(PlanFolders, ANumberedNameFitsTheLimitOfOneName) {
    std::string han;
    for (int i = 0; i < 83; ++i) han += "图";  // 3 bytes each
    const std::string long_name = han + "a.jpg";
    ASSERT_EQ(long_name.size(), 254u);
    struct Case {
        std::string name;
        unsigned n;
        std::size_t limit;
        std::string want;
    } cases[] = {
        {"p.jpg", 1, 255, "p-1.jpg"},
        {"p", 12, 255, "p-12"},
        // 83 characters of 3 bytes and "a": "a" goes first, then a whole
        // character, never a part of one.
        {long_name, 1, 255, han + "-1.jpg"},
        {long_name, 10, 255, han.substr(0, 82 * 3) + "-10.jpg"},
        {"abcdef.jpg", 3, 10, "abcd-3.jpg"},
        {"图图图.jpg", 1, 12, "图图-1.jpg"},
        {"图图图.jpg", 1, 11, "图-1.jpg"},
        {"x.averylongextension", 1, 8, "1.averyl"},
    };
    for (const auto& c : cases) {
        const std::string got = domain::numbered_name_within(c.name, c.n, c.limit);
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_LE(got.size(), c.limit) << c.name;
        EXPECT_TRUE(is_valid_utf8(got)) << c.name;
    }
}
