/*
 * Checks the scripted replacements for folder dialogs and file drops, and the command line options
 * that carry such answers. An answer is a list of absolute paths, or nothing for a cancel. Parsing
 * wraps that in a second layer that tells a refused text from a valid empty answer, so the tests
 * look at the outer result before the inner one. The scripts hand out their answers in order, one
 * per call.
 */
#include "shell/scripted_dialogs.hpp"

#include <gtest/gtest.h>

#include "app/startup.hpp"

using namespace tavrin;
using namespace tavrin::shell;

TEST(ScriptedDialogs, AnswersParsedFromTheCommandLine) {
    EXPECT_EQ(*parse_dialog_answer(""), DialogAnswer{});
    EXPECT_EQ(*parse_dialog_answer("/photos"), DialogAnswer(std::vector<std::string>{"/photos"}));
    EXPECT_EQ(*parse_dialog_answer("/a b:/c"),
              DialogAnswer(std::vector<std::string>{"/a b", "/c"}));
    // The text is split at colons and each piece must be an absolute path. "/a:" gives "/a" and an
    // empty piece, so the whole answer is refused, not just that piece.
    for (const char* bad : {"photos", "/a:", ":/a", "/a::/b", "-x"})
        EXPECT_FALSE(parse_dialog_answer(bad)) << bad;
}

TEST(ScriptedDialogs, OneAnswerPerDialogThenCancel) {
    auto provider = scripted_folder_dialogs(
        {std::vector<std::string>{"/a"}, std::nullopt, std::vector<std::string>{"/b", "/c"}});
    FolderDialogRequest req;
    EXPECT_EQ(provider(req), DialogAnswer(std::vector<std::string>{"/a"}));
    EXPECT_EQ(provider(req), DialogAnswer{});
    EXPECT_EQ(provider(req), DialogAnswer(std::vector<std::string>{"/b", "/c"}));
    // The list has run out here, while the second call met a scripted cancel; the caller sees the
    // same value for both.
    EXPECT_EQ(provider(req), DialogAnswer{});
}

TEST(LaunchOptions, ServeAndDialogAnswers) {
    // Mixes the two spellings, value in the next word and value after "=". The answers come from
    // words 1 and 2, word 4, and words 5 and 6, with "--serve" between them, and they keep that
    // order.
    const char* argv[] = {"tavrin",           "--dialog-answer", "/x:/y", "--serve",
                          "--dialog-answer=", "--dialog-answer", ""};
    auto opts = parse_launch_options(7, const_cast<char**>(argv));
    ASSERT_TRUE(opts);
    EXPECT_TRUE(opts->serve);
    ASSERT_EQ(opts->dialog_answers.size(), 3u);
    EXPECT_EQ(opts->dialog_answers[0], DialogAnswer(std::vector<std::string>{"/x", "/y"}));
    // An empty value still takes a place in the list as a cancel; skipping it would shift later
    // answers to the wrong dialog.
    EXPECT_FALSE(opts->dialog_answers[1]);
    EXPECT_FALSE(opts->dialog_answers[2]);

    // One bad value fails the whole parse, and so does an option that is the last word and has no
    // value.
    const char* relative[] = {"tavrin", "--dialog-answer", "photos"};
    EXPECT_FALSE(parse_launch_options(3, const_cast<char**>(relative)));
    const char* dangling[] = {"tavrin", "--dialog-answer"};
    EXPECT_FALSE(parse_launch_options(2, const_cast<char**>(dangling)));
}

// Only the words the program knows: anything else is refused, so that a typo
// never starts the program on the real library.
TEST(LaunchOptions, VersionHelpAndUnknownWords) {
    using Action = LaunchOptions::Action;
    struct Case {
        std::vector<const char*> args;
        std::optional<Action> action;  // nullopt: refused
    };
    // Help wins over version in either order, and an unknown word is refused even after a valid
    // "--version". "--serve" takes no value, so "--serve=1" counts as unknown.
    const Case cases[] = {
        {{}, Action::Run},
        {{"--serve"}, Action::Run},
        {{"--version"}, Action::Version},
        {{"--help"}, Action::Help},
        {{"-h"}, Action::Help},
        {{"--version", "--help"}, Action::Help},
        {{"--help", "--version"}, Action::Help},
        {{"--bogus"}, std::nullopt},
        {{"--serve", "--bogus"}, std::nullopt},
        {{"--version", "--bogus"}, std::nullopt},
        {{"--serve=1"}, std::nullopt},
        {{"photos"}, std::nullopt},
        {{"-"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<char*> argv{const_cast<char*>("tavrin")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        auto opts = parse_launch_options(static_cast<int>(argv.size()), argv.data());
        // The last word names the case, and for a refused case the error text must contain it. A
        // new refused case therefore needs at least one word, with the offending one last.
        std::string name = c.args.empty() ? "(none)" : c.args.back();
        // Stops the test on a mismatch, because `*c.action` below is valid only when both sides
        // hold a value.
        ASSERT_EQ(opts.has_value(), c.action.has_value()) << name;
        if (opts) EXPECT_EQ(opts->action, *c.action) << name;
        else EXPECT_NE(opts.error().display().find(c.args.back()), std::string::npos) << name;
    }
}

TEST(ScriptedDialogs, OneDropPerCallThenNone) {
    auto drops = scripted_file_drops({std::vector<std::string>{"/a", "/b"}, std::nullopt});
    EXPECT_EQ(drops(), (std::optional<std::vector<std::string>>{{"/a", "/b"}}));
    // An empty answer is a drag that leaves without dropping.
    EXPECT_EQ(drops(), (std::optional<std::vector<std::string>>{std::vector<std::string>{}}));
    // Unlike the folder dialogs, the end of the script differs from an empty answer: no value at
    // all instead of an empty list.
    EXPECT_EQ(drops(), std::nullopt);
}

TEST(LaunchOptions, DropAnswers) {
    const char* argv[] = {"tavrin", "--serve", "--drop-answer", "/x:/y", "--drop-answer=", "--dialog-answer=/z"};
    auto opts = parse_launch_options(6, const_cast<char**>(argv));
    ASSERT_TRUE(opts);
    ASSERT_EQ(opts->drop_answers.size(), 2u);
    EXPECT_EQ(opts->drop_answers[0], DialogAnswer(std::vector<std::string>{"/x", "/y"}));
    EXPECT_FALSE(opts->drop_answers[1]);
    // Drop and dialog answers are collected in separate lists, so "/z" does not count among the
    // drops.
    EXPECT_EQ(opts->dialog_answers.size(), 1u);

    const char* relative[] = {"tavrin", "--drop-answer", "photos"};
    EXPECT_FALSE(parse_launch_options(3, const_cast<char**>(relative)));
    const char* dangling[] = {"tavrin", "--drop-answer"};
    EXPECT_FALSE(parse_launch_options(2, const_cast<char**>(dangling)));
}
