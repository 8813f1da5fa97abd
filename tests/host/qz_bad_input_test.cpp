// Bad files and arguments given to the qz command: each ends with exit code 2
// and a message naming the problem, in a few lines whatever the input held,
// and no existing output file is replaced by a render that failed.
#include "test_host.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using qz::test::pluginDir;

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string readAll(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path &path, const std::string &bytes) {
    // A temporary stream: the file is truncated, written and closed within this line.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Wraps a path in single quotes for sh, so spaces in it survive.
std::string quote(const std::string &s) { return "'" + s + "'"; }

// A standard MIDI file of one track holding `events` (delta times included).
std::string midiFile(const std::string &events) {
    // Every track ends with the same fixed four bytes after the given events.
    std::string track = events + std::string("\x00\xFF\x2F\x00", 4);
    const auto n = static_cast<uint32_t>(track.size());
    // The header and the track tag take 18 bytes, given with an explicit length because they
    // contain NUL bytes.
    std::string f("MThd\0\0\0\6\0\0\0\1\0\x60MTrk", 18);
    // Track length in four bytes, most significant first: for the 4-byte event used below, n is 8
    // and the bytes are 00 00 00 08, making a 30-byte file.
    for (int shift = 24; shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xFF);
    return f + track;
}

class QzBadInput : public testing::Test {
protected:
    void SetUp() override {
        // A per-process folder name, so runs in parallel processes do not share files.
        dir_ = fs::temp_directory_path() / ("qz_bad_input_" + std::to_string(::getpid()));
        // Creates the folder and, inside it, a folder named folder.json for the case of a patch
        // path that is a directory.
        fs::create_directories(dir_ / "folder.json");
        patch_ = readAll(fs::path(QZ_SOURCE_DIR) / "patches" / "epiano.json");
        // ASSERT in SetUp stops the test if the shipped patch could not be read.
        ASSERT_FALSE(patch_.empty());
        writeAll(dir_ / "epiano.json", patch_);
        // Known contents that every case must leave in place, checked after each one.
        writeAll(dir_ / "keep.wav", "an earlier render");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    // The patch with `from` replaced by `to` (which must be there once).
    std::string patchWith(const std::string &from, const std::string &to) const {
        // Only the first occurrence is replaced; if from is absent the check fails and the patch
        // comes back unchanged.
        const size_t at = patch_.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at == std::string::npos) return patch_;
        return patch_.substr(0, at) + to + patch_.substr(at + from.size());
    }

    // Runs `qz ARGS` through the shell (so that a case can change limits or
    // descriptors); answers the exit code and fills `errors` with stderr.
    int qz(const std::string &args, std::string &errors, const std::string &before = "",
           const std::string &output = ">/dev/null") {
        const std::string err = path("stderr.txt");
        // render commands get -q, --plugins always names the built plug-in folder, and output sets
        // where standard output goes.
        const std::string command = before + " " + quote(QZ_BIN) + " " + args + " --plugins " + quote(pluginDir()) +
                                    (args.rfind("render", 0) == 0 ? " -q " : " ") + output + " 2>" + quote(err);
        // The whole line runs under sh -c, so a limit set in before lasts only for this command.
        const int status = std::system(("sh -c " + quote(command)).c_str());
        errors = readAll(err);
        fs::remove(err);
        // A process killed by a signal answers 128 plus the signal number, so a crash can never
        // read as the expected 2.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    fs::path dir_;
    // Both are set in SetUp; patch_ is the unchanged epiano text every variant starts from.
    std::string patch_;
};

TEST_F(QzBadInput, EveryCaseExitsWithTwoNamesTheProblemAndKeepsTheOutput) {
    // Fixed seed: the random bytes are the same on every run.
    std::mt19937 random(7);
    std::string binary(4096, '\0');
    // The cast keeps one byte of each generator value.
    for (char &c : binary) c = static_cast<char>(random());
    writeAll(dir_ / "empty.json", "");
    writeAll(dir_ / "truncated.json", patch_.substr(0, patch_.size() / 2));
    writeAll(dir_ / "binary.json", binary);
    // 17 MiB of name, past the 16 MiB limit the message reports; /dev/zero in the cases reaches it
    // without ever ending.
    writeAll(dir_ / "huge.json", "{\"name\": \"" + std::string(17u << 20, 'x') + "\"}");
    // A 1 MiB string with no closing quote: the message must stay short though the input is long.
    writeAll(dir_ / "long-string.json", "{\"name\": \"" + std::string(1u << 20, 'x'));
    std::string numbers;
    for (int i = 0; i < 300000; ++i) numbers += "1, ";
    // About 900 KB of numbers where an object belongs.
    writeAll(dir_ / "long-value.json", "{\"modules\": [" + numbers + "1], \"output\": \"a.b\"}");
    writeAll(dir_ / "unknown-module.json", patchWith("QZ_LFO", "QZ_Nothing"));
    // The module named by a relative path into the plug-in folder must not be found.
    writeAll(dir_ / "outside-path.json", patchWith("QZ_LFO", "../plugins/QZ_LFO"));
    writeAll(dir_ / "unknown-pin.json", patchWith("\"Speed\": 43", "\"Volume\": 43"));
    writeAll(dir_ / "unknown-label.json", patchWith("\"Wave\": \"Sine\"", "\"Wave\": \"Zigzag\""));
    writeAll(dir_ / "out-of-range.json", patchWith("\"Speed\": 43", "\"Speed\": 430"));
    // Feeds fc1's pitch input from tr's MIDI output instead of peg's pitch output.
    writeAll(dir_ / "wrong-type.json", patchWith("\"peg.Pitch Out\",\n      \"fc1.Pitch In\"", "\"tr.MIDI Out\",\n      \"fc1.Pitch In\""));
    // An added wire from osc back to peg closes the loop osc -> peg -> fc1 -> osc through the
    // wires already there.
    writeAll(dir_ / "loop.json", patchWith("\"wires\": [", "\"wires\": [[\"osc.Audio Out\", \"peg.Pitch In\"],"));
    writeAll(dir_ / "self-loop.json", patchWith("\"wires\": [", "\"wires\": [[\"lfo.LFO Out\", \"lfo.Delay\"],"));
    writeAll(dir_ / "empty.mid", "");
    // Cut to 25 of its 30 bytes, inside the track.
    writeAll(dir_ / "truncated.mid", midiFile(std::string("\x00\x90\x3C\x40", 4)).substr(0, 25));
    writeAll(dir_ / "binary.mid", binary);
    // A note on, then its note off 2^28 - 1 ticks later: about 16 days.
    writeAll(dir_ / "far.mid", midiFile(std::string("\x00\x90\x3C\x40\xFF\xFF\xFF\x7F\x80\x3C\x00", 11)));
    {
        std::ofstream(dir_ / "huge.mid").put('M');
        // 65 MiB, past the 64 MiB limit.
        fs::resize_file(dir_ / "huge.mid", (65u << 20)); // sparse: no time spent writing
    }
    // A plain file, so an output path below it cannot be created.
    writeAll(dir_ / "not-a-folder", "a file");

    // Most cases write to keep.wav, so a failed render that replaced it shows at the check in the
    // loop.
    const std::string keep = " -o " + quote(path("keep.wav"));
    const std::string epiano = quote(path("epiano.json"));
    struct Case {
        const char *name;
        // before is a shell prefix such as ulimit; output is the redirection of standard output,
        // closed with >&- in one case.
        std::string args, message, before = "", output = ">/dev/null";
    };
    const std::vector<Case> cases = {
        {"missing patch", "render " + quote(path("none.json")) + keep, "cannot read patch " + path("none.json")},
        {"patch is a folder", "render " + quote(path("folder.json")) + keep, "it is a folder"},
        {"empty patch", "render " + quote(path("empty.json")) + keep, "not valid JSON"},
        {"truncated patch", "render " + quote(path("truncated.json")) + keep, "not valid JSON"},
        {"binary patch", "render " + quote(path("binary.json")) + keep, "not valid JSON"},
        {"huge patch", "render " + quote(path("huge.json")) + keep, "holds more than 16 MiB"},
        {"endless patch", "render /dev/zero" + keep, "holds more than 16 MiB"},
        {"unterminated long string", "render " + quote(path("long-string.json")) + keep, "not valid JSON"},
        {"long value of the wrong kind", "render " + quote(path("long-value.json")) + keep, "expected an object"},
        {"unknown module", "render " + quote(path("unknown-module.json")) + keep, "unknown plug-in QZ_Nothing"},
        {"module by a path outside the folders", "render " + quote(path("outside-path.json")) + keep,
         "unknown plug-in ../plugins/QZ_LFO"},
        {"unknown pin", "render " + quote(path("unknown-pin.json")) + keep, "QZ_LFO has no pin \"Volume\""},
        {"unknown label", "render " + quote(path("unknown-label.json")) + keep, "unknown label \"Zigzag\""},
        {"setting out of range", "render " + quote(path("out-of-range.json")) + keep, "outside the control range"},
        {"wire between wrong types", "render " + quote(path("wrong-type.json")) + keep, "does not fit"},
        {"loop of wires", "render " + quote(path("loop.json")) + keep, "the wires make a loop, osc -> peg -> fc1 -> osc"},
        {"module wired to itself", "render " + quote(path("self-loop.json")) + keep, "the wires make a loop, lfo -> lfo"},
        {"missing MIDI file", "render " + epiano + " --midi " + quote(path("none.mid")) + keep, "cannot read MIDI file"},
        {"MIDI file is a folder", "render " + epiano + " --midi " + quote(dir_.string()) + keep, "it is a folder"},
        {"empty MIDI file", "render " + epiano + " --midi " + quote(path("empty.mid")) + keep, "too short for a header"},
        {"truncated MIDI file", "render " + epiano + " --midi " + quote(path("truncated.mid")) + keep, "runs past the end"},
        {"binary MIDI file", "render " + epiano + " --midi " + quote(path("binary.mid")) + keep, "no MThd header"},
        {"huge MIDI file", "render " + epiano + " --midi " + quote(path("huge.mid")) + keep, "holds more than 64 MiB"},
        {"MIDI file lasting days", "render " + epiano + " --midi " + quote(path("far.mid")) + keep,
         "qz renders at most 3600 s"},
        {"output in a missing folder", "render " + epiano + " -o " + quote(path("none/x.wav")), "cannot write output"},
        {"output below a file", "render " + epiano + " -o " + quote(path("not-a-folder/x.wav")), "cannot write output"},
        {"unknown output type", "render " + epiano + " -o " + quote(path("keep.mp3")), "unknown file type \".mp3\""},
        // A file size limit stands in for a full disk: the write fails part way.
        {"disk full while writing", "render " + epiano + keep, "cannot write output", "ulimit -f 64;"},
        {"standard output closed", "render " + epiano + " -o -", "cannot write the audio to standard output", "", ">&-"},
        {"unknown option", "render --loud", "--loud"},
        {"unknown subcommand", "paint " + epiano, "paint"},
        {"plug-in file that is no plug-in", "info " + quote(path("epiano.json")), "cannot load plug-in"},
    };
    for (const Case &c : cases) {
        std::string errors;
        // Exit code 2 for each case; the stderr text is printed on failure.
        EXPECT_EQ(qz(c.args, errors, c.before, c.output), 2) << c.name << ": " << errors;
        EXPECT_NE(errors.find(c.message), std::string::npos) << c.name << ": " << errors;
        EXPECT_LT(errors.size(), 1000u) << c.name << ": the message must stay short, whatever the input held";
        EXPECT_EQ(readAll(dir_ / "keep.wav"), "an earlier render") << c.name;
    }
    // After all cases, no file starting with .keep.wav. may remain in the folder.
    for (const auto &entry : fs::directory_iterator(dir_))
        EXPECT_EQ(entry.path().filename().string().rfind(".keep.wav.", 0), std::string::npos)
            << "temporary file left behind: " << entry.path();
}

TEST_F(QzBadInput, TheUnchangedPatchRendersSoEveryCaseFailsForItsOwnFault) {
    // The unchanged patch and the shipped MIDI file must render with exit 0, so each case above
    // fails through its own change.
    std::string errors;
    EXPECT_EQ(qz("render " + quote(path("epiano.json")) + " --midi " +
                     quote((fs::path(QZ_SOURCE_DIR) / "patches" / "phrase.mid").string()) + " -o " +
                     quote(path("fine.wav")),
                 errors),
              0)
        << errors;
    // More than 44 bytes, the size of a plain WAV header, so audio was written.
    EXPECT_GT(fs::file_size(dir_ / "fine.wav"), 44u);
}

} // namespace
