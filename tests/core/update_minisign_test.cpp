// Update signatures against files made by the real minisign tool at test
// time: two fresh key pairs, one package, signatures in both forms and with
// various trusted comments.

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/update/minisign.hpp"
#include "../support/base64.hpp"

namespace corvane::minisign {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string and no error, so callers have to know that
// the file is there.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next command reads it. An existing file is replaced.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using corvane::testing_support::base64;

// Single quotes for the shell.
std::string quoted(const std::string& text) {
  // Inside single quotes the shell takes everything literally except the quote itself, which is
  // written by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'. Tabs in
  // a trusted comment pass through unchanged.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Keys, packages and signatures are made once for the whole suite and shared through static
// members. A test may add files under new names, as the tampered ones are, but must not change
// these, or the result would depend on the order of the tests.
class MinisignFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp() writes the final name into the string it is given, so dir can be set only
    // afterwards.
    std::string pattern = (fs::path(::testing::TempDir()) / "corvane-minisign-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    // -W makes keys without a password, which lets the signing run unattended.
    for (const char* name : {"a", "b"}) {
      run("minisign -G -W -p " + path(std::string(name) + ".pub") + " -s " + path(std::string(name) + ".key"));
    }
    // Larger than one read piece, not a multiple of it.
    std::string package;
    // The numbered lines differ, so a piece that is lost, repeated or out of place changes the
    // content. The loop overshoots and the resize then cuts to the exact length.
    for (int i = 0; package.size() < 700'001; ++i) package += "package line " + std::to_string(i) + "\n";
    package.resize(700'001);
    write_file(dir / "package", package);
    write_file(dir / "empty", "");

    // The first name becomes NAME.minisig, which the tests ask for by that name. The option -l
    // makes the legacy form, which signs the file itself; the default form signs a hash of it.
    sign("good", "a", "package", "version:1.2.0");
    sign("legacy", "a", "package", "version:1.2.0", "-l");
    sign("other-key", "b", "package", "version:1.2.0");
    // Fields of a trusted comment are separated by tabs. This one has the version in the middle
    // and with a "v", and both must be coped with.
    sign("fields", "a", "package", "timestamp:1767225600\tversion:v1.2.0\tfile:package");
    sign("no-version", "a", "package", "timestamp:1767225600\tfile:package");
    // Contains "version:" but not at the start of a field, so it must count as naming no version.
    sign("version-not-a-field", "a", "package", "release version:1.2.0");
    sign("other-version", "a", "package", "version:1.3.0");
    sign("two-versions", "a", "package", "version:1.2.0\tversion:1.3.0");
    sign("text-version", "a", "package", "version:nightly-7");
    // An empty package is a valid message and has to verify in both forms.
    sign("empty", "a", "empty", "version:1.2.0");
    sign("empty-legacy", "a", "empty", "version:1.2.0", "-l");
  }
  static void TearDownTestSuite() { fs::remove_all(dir); }

  // The result is quoted for a command line; code that opens a file itself uses dir / name
  // instead.
  static std::string path(const std::string& name) { return quoted((dir / name).string()); }
  static void run(const std::string& command) {
    // With /dev/null as input the tool cannot wait for an answer. A failed assertion leaves run()
    // alone, and the caller goes on to its next command.
    ASSERT_EQ(std::system((command + " </dev/null >/dev/null 2>&1").c_str()), 0) << command;
  }
  static void sign(const std::string& name, const std::string& key, const std::string& file,
                   const std::string& comment, const std::string& flags = "") {
    // The flags go in unquoted, so an empty string adds nothing but a space. The comment passed
    // with -t is the one covered by the global signature.
    run("minisign -S " + flags + " -s " + path(key + ".key") + " -m " + path(file) + " -x " +
        path(name + ".minisig") + " -t " + quoted(comment));
  }

  // The whole file, comment line included, is encoded once more, as the readers expect it; the key
  // line inside is already base64 of its own.
  static std::string key_text(const std::string& name) { return base64(read_file(dir / (name + ".pub"))); }
  static std::string signature_text(const std::string& name) {
    return base64(read_file(dir / (name + ".minisig")));
  }
  static PublicKey key(const std::string& name) { return read_public_key(key_text(name)).value(); }
  static Signature signature(const std::string& name) { return read_signature(signature_text(name)).value(); }

  static inline fs::path dir;
};

TEST_F(MinisignFiles, GoodSignaturesVerifyInBothFormsFromFileAndMemory) {
  const std::string package = read_file(dir / "package");
  struct Case {
    const char* signature;
    const char* file;
    const char* expected_version;
  };
  // The row with " v1.2.0" shows that white space and a leading "v" are dropped from the expected
  // version too. "nightly-7" is no semantic version, so the comparison is one of text.
  for (const Case& c : {Case{"good", "package", "1.2.0"}, Case{"good", "package", " v1.2.0"},
                        Case{"legacy", "package", "1.2.0"}, Case{"fields", "package", "1.2.0"},
                        Case{"text-version", "package", "nightly-7"}, Case{"empty", "empty", "1.2.0"},
                        Case{"empty-legacy", "empty", "1.2.0"}}) {
    const Signature s = signature(c.signature);
    const auto from_file = verify_file(dir / c.file, key("a"), s, c.expected_version);
    EXPECT_TRUE(from_file) << c.signature << ": " << from_file.error();
    const auto in_memory = verify_bytes(read_file(dir / c.file), key("a"), s, c.expected_version);
    EXPECT_TRUE(in_memory) << c.signature << ": " << in_memory.error();
    // The same check in one step, starting from the encoded texts instead of the parsed key and
    // signature.
    EXPECT_TRUE(verify_package_file(dir / c.file, signature_text(c.signature), key_text("a"), c.expected_version));
  }
  EXPECT_EQ(signature("good").form, SignatureForm::Prehashed);
  EXPECT_EQ(signature("legacy").form, SignatureForm::Legacy);
  EXPECT_EQ(signature("fields").trusted_comment, "timestamp:1767225600\tversion:v1.2.0\tfile:package");

  // Pieces of any size give the same answer as the whole.
  auto verifier = StreamVerifier::start(key("a"), signature("good"), "1.2.0");
  ASSERT_TRUE(verifier);
  // The steps grow as 1, 4, 13, 40, so the pieces start at 0, 1, 5, 18, 58 and fall on no regular
  // boundary. The advance uses the old step before it grows, which leaves no gap, and substr()
  // shortens the last piece to what is left.
  for (std::size_t at = 0, step = 1; at < package.size(); at += step, step = step * 3 + 1) {
    verifier->update(std::string_view(package).substr(at, step));
  }
  EXPECT_TRUE(verifier->finish());
  // A verifier gives its answer once; asking again is an error and does not repeat the success.
  EXPECT_EQ(verifier->finish().error(), "the signature check was already finished");
}

TEST_F(MinisignFiles, RefusesWrongKeysVersionsAndBytes) {
  std::string tampered = read_file(dir / "package");
  // One flipped bit in the middle keeps the length, so only the content can give the change away.
  tampered[tampered.size() / 2] ^= 0x01;
  write_file(dir / "tampered", tampered);
  std::string appended = read_file(dir / "package") + "x";
  write_file(dir / "appended", appended);

  struct Case {
    const char* key;
    const char* signature;
    const char* file;
    const char* expected_version;
    std::string error;
  };
  // Most rows spoil one thing and keep the rest valid, so the text tells which rule caught it.
  // Versions must agree in full: neither the added build metadata of 1.2.0+build.2 nor the
  // shortened 1.2 passes for 1.2.0. Two versions are refused even though the first is the expected
  // one. An expected version of one space is empty after trimming, and that is an error rather
  // than a match with anything.
  const Case cases[] = {
      {"a", "other-key", "package", "1.2.0", "signature key id does not match the update key"},
      {"b", "good", "package", "1.2.0", "signature key id does not match the update key"},
      {"a", "good", "tampered", "1.2.0", "the package does not match its signature"},
      {"a", "legacy", "tampered", "1.2.0", "the package does not match its signature"},
      {"a", "good", "appended", "1.2.0", "the package does not match its signature"},
      {"a", "good", "empty", "1.2.0", "the package does not match its signature"},
      {"a", "no-version", "package", "1.2.0",
       "the signature names no version (no \"version:\" in its trusted comment)"},
      {"a", "version-not-a-field", "package", "1.2.0",
       "the signature names no version (no \"version:\" in its trusted comment)"},
      {"a", "other-version", "package", "1.2.0", "the signature is for version 1.3.0, not 1.2.0"},
      {"a", "good", "package", "1.2.0+build.2", "the signature is for version 1.2.0, not 1.2.0+build.2"},
      {"a", "good", "package", "1.2", "the signature is for version 1.2.0, not 1.2"},
      {"a", "two-versions", "package", "1.2.0", "the signature names more than one version"},
      {"a", "good", "package", " ", "no version to check the signature against"},
      {"a", "good", "missing", "1.2.0", "cannot read the package (open): No such file or directory"},
  };
  for (const auto& c : cases) {
    for (bool from_file : {true, false}) {
      // In memory this row would test an empty package, since read_file() returns an empty string
      // for an absent file.
      if (!from_file && std::string_view(c.file) == "missing") continue;
      const Signature s = signature(c.signature);
      const auto result = from_file ? verify_file(dir / c.file, key(c.key), s, c.expected_version)
                                    : verify_bytes(read_file(dir / c.file), key(c.key), s, c.expected_version);
      ASSERT_FALSE(result) << c.signature << " " << c.file;
      EXPECT_EQ(result.error(), c.error) << c.signature << " " << c.file << (from_file ? " (file)" : " (memory)");
    }
  }
  // A directory can be opened for reading on Linux, so it needs a refusal of its own.
  EXPECT_EQ(verify_file(dir, key("a"), signature("good"), "1.2.0").error(),
            "cannot read the package: not a regular file");
  // The legacy form signs the package itself and not a hash, so it cannot be checked piece by
  // piece. It is turned down at the start, before any bytes are fed in.
  EXPECT_EQ(StreamVerifier::start(key("a"), signature("legacy"), "1.2.0").error(),
            "the legacy signature form needs the whole package at once");
}

TEST_F(MinisignFiles, TrustedCommentCountsOnlyWhenSignedByTheKey) {
  const std::string package = read_file(dir / "package");
  const std::string unsigned_text = "the signature's trusted comment is not signed by the update key";

  // A valid old signature with its version rewritten.
  Signature edited = signature("other-version");
  // The rewritten version is the expected one, so the version rule has nothing to object to; the
  // global signature is what fails, because it covers the comment.
  edited.trusted_comment = "version:1.2.0";
  EXPECT_EQ(verify_bytes(package, key("a"), edited, "1.2.0").error(), unsigned_text);

  // Another key's signature under the update key's id.
  Signature borrowed_id = signature("other-key");
  // With the id replaced the comparison of ids passes, and the refusal has to come from the
  // cryptography. The text shows that the global signature is checked before the package.
  borrowed_id.key_id = key("a").key_id;
  EXPECT_EQ(verify_bytes(package, key("a"), borrowed_id, "1.2.0").error(), unsigned_text);

  // A global signature taken from another signature file.
  Signature swapped = signature("good");
  // Both files have the same trusted comment, so this fails only because the global signature
  // covers the package signature as well.
  swapped.global_signature = signature("legacy").global_signature;
  EXPECT_EQ(verify_bytes(package, key("a"), swapped, "1.2.0").error(), unsigned_text);

  // The form flag is not covered by any signature: flipping it must fail.
  Signature flipped = signature("legacy");
  // Signature and comment are untouched, so the global signature still holds and the error comes
  // from the later step: the hash of the package is checked against a signature made over the
  // package itself.
  flipped.form = SignatureForm::Prehashed;
  EXPECT_EQ(verify_bytes(package, key("a"), flipped, "1.2.0").error(), "the package does not match its signature");
}

TEST_F(MinisignFiles, ReadersRefuseAnythingButMinisignFiles) {
  const std::string pub = read_file(dir / "a.pub");
  const std::string sig = read_file(dir / "good.minisig");
  // The second line without its newline. With the first newline at 5 and a key line of 56
  // characters the file has 63 bytes, and 63 - 5 - 2 is 56 again.
  const std::string key_line = pub.substr(pub.find('\n') + 1, pub.size() - pub.find('\n') - 2);
  // getline() drops the line breaks, so the cases below can join the four lines with the endings
  // they want to try.
  std::istringstream lines(sig);
  std::string comment, sig_line, trusted, global;
  std::getline(lines, comment);
  std::getline(lines, sig_line);
  std::getline(lines, trusted);
  std::getline(lines, global);
  // A signature line holds 74 bytes: two for the algorithm, eight for the key id and 64 for the
  // signature. Replacing just the first two keeps the length right, so the algorithm is the one
  // thing left to refuse.
  auto raw_sig_line = [&](std::string_view algorithm) {
    std::string raw(74, '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), sig_line.data(), sig_line.size(),
                      nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    raw.replace(0, 2, algorithm);
    return base64(raw);
  };
  const std::string u = "untrusted comment: x\n";

  struct Case {
    const char* name;
    std::string text;  // base64 text as handed over
    bool is_key;
    std::string error;  // empty: accepted
  };
  // The shortened lines remain valid base64 and fail by length: 52 characters give 39 of the 42
  // key bytes, 84 give 63 of the 64 signature bytes. Whether the encoded key file ends in padding
  // depends on its length, so that row works out its own expectation. An empty signature is valid
  // base64 of an empty file, hence the other error text. The comments of 8193 and 1025 characters
  // are one over their limits.
  const Case cases[] = {
      {"key as written", base64(pub), true, ""},
      {"key with CRLF and no final newline", base64("untrusted comment: k\r\n" + key_line), true, ""},
      {"key with white space around", "  " + base64(pub) + "\n", true, ""},
      {"key not base64", "not base64!", true, "the update key is not valid base64 (or too long)"},
      {"key without padding", base64(pub).substr(0, base64(pub).find('=')), true,
       base64(pub).find('=') == std::string::npos ? "" : "the update key is not valid base64 (or too long)"},
      {"key line alone (no comment)", base64(key_line + "\n"), true, "the update key is not a minisign file"},
      {"key comment without prefix", base64("comment: x\n" + key_line + "\n"), true,
       "the update key is not a minisign file"},
      {"key with an extra line", base64(pub + "\n"), true, "the update key is not a minisign file"},
      {"key line cut short", base64(u + key_line.substr(0, 52) + "\n"), true, "the update key is not a minisign file"},
      {"signature file as key", base64(sig), true, "the update key is not a minisign file"},
      {"key too long", base64(u + key_line + "\n" + std::string(4000, 'x')), true,
       "the update key is not valid base64 (or too long)"},
      {"signature as written", base64(sig), false, ""},
      {"signature with CRLF", base64(comment + "\r\n" + sig_line + "\r\n" + trusted + "\r\n" + global), false, ""},
      {"signature not base64", "%%%", false, "the signature is not valid base64 (or too long)"},
      {"signature empty", "", false, "the signature is not a minisign file"},
      {"signature of three lines", base64(comment + "\n" + sig_line + "\n" + trusted + "\n"), false,
       "the signature is not a minisign file"},
      {"trusted comment without prefix",
       base64(comment + "\n" + sig_line + "\nversion:1.2.0\n" + global + "\n"), false,
       "the signature is not a minisign file"},
      {"global signature cut short",
       base64(comment + "\n" + sig_line + "\n" + trusted + "\n" + global.substr(0, 84) + "\n"), false,
       "the signature is not a minisign file"},
      {"global signature not base64", base64(comment + "\n" + sig_line + "\n" + trusted + "\n" + "!" + global.substr(1)), false,
       "the signature is not a minisign file"},
      {"unknown algorithm", base64(comment + "\n" + raw_sig_line("Ex") + "\n" + trusted + "\n" + global + "\n"),
       false, "the signature uses an unsupported algorithm"},
      {"public key as signature", base64(pub), false, "the signature is not a minisign file"},
      {"trusted comment over 8 KiB",
       base64(comment + "\n" + sig_line + "\ntrusted comment: " + std::string(8193, 'c') + "\n" + global + "\n"),
       false, "the signature is not a minisign file"},
      {"untrusted comment over 1 KiB",
       base64("untrusted comment: " + std::string(1025, 'c') + "\n" + sig_line + "\n" + trusted + "\n" + global),
       false, "the signature is not a minisign file"},
      {"signature far too long", std::string(1'000'000, 'A'), false,
       "the signature is not valid base64 (or too long)"},
  };
  for (const auto& c : cases) {
    // An accepted text turns into an empty string, so good and bad rows share one comparison. The
    // reader is simply called again to get at the error.
    const std::string error = c.is_key ? (read_public_key(c.text) ? "" : read_public_key(c.text).error())
                                       : (read_signature(c.text) ? "" : read_signature(c.text).error());
    EXPECT_EQ(error, c.error) << c.name;
  }
  // A key whose algorithm is not Ed25519.
  std::string raw_key(42, '\0');
  std::size_t length = 0;
  // A key line holds 42 bytes: two for the algorithm, eight for the key id and 32 for the key.
  sodium_base642bin(reinterpret_cast<unsigned char*>(raw_key.data()), raw_key.size(), key_line.data(),
                    key_line.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  // Differs from "Ed" only in case. In a signature "ED" marks the hashed form, but a key must not
  // carry it.
  raw_key.replace(0, 2, "ED");
  // Encoded twice: the raw bytes become the key line, then the two-line file becomes the text
  // handed over.
  EXPECT_EQ(read_public_key(base64(u + base64(raw_key) + "\n")).error(), "the update key is not an Ed25519 key");
}

}  // namespace
}  // namespace corvane::minisign
