// The default error file of the POSIX build: its place follows the user's
// environment, its folders are made only when it is written, and a link on
// the way cannot steer a run of root into somebody else's folder.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "rtl/ErrorFile.h"
#include "rtl/Exceptions.h"
#include "tests/rtl/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// Sets or removes one environment variable for the life of the object.
class TEnvironment {
public:
  TEnvironment(const char* name, std::optional<std::string> value) : fName(name) {
    if (const char* old = std::getenv(name)) fOld = old;
    Set(value);
  }
  ~TEnvironment() { Set(fOld); }

private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(fName, value->c_str(), 1);
    } else {
      unsetenv(fName);
    }
  }
  const char* fName;
  std::optional<std::string> fOld;
};

std::string UserDatabaseHome() {
  const struct passwd* entry = getpwuid(geteuid());
  return entry ? entry->pw_dir : "";
}

}  // namespace

TEST(RtlErrorFilePosix, ThePlaceFollowsTheEnvironment) {
  struct Case {
    const char* what;
    std::optional<std::string> state, home;
    std::string expected;
  };
  const std::string fromDatabase = UserDatabaseHome() + "/.local/state/metaclear/metaclear.err";
  const Case cases[] = {
      {"XDG_STATE_HOME", "/z/zustand", "/h", "/z/zustand/metaclear/metaclear.err"},
      {"XDG_STATE_HOME with a delimiter", "/z/zustand/", "/h",
       "/z/zustand/metaclear/metaclear.err"},
      {"XDG_STATE_HOME empty", "", "/h", "/h/.local/state/metaclear/metaclear.err"},
      {"XDG_STATE_HOME relative", "zustand", "/h", "/h/.local/state/metaclear/metaclear.err"},
      {"HOME only", std::nullopt, "/h/", "/h/.local/state/metaclear/metaclear.err"},
      {"HOME relative", std::nullopt, "h", fromDatabase},
      {"neither", std::nullopt, std::nullopt, fromDatabase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TEnvironment state("XDG_STATE_HOME", c.state);
    const TEnvironment home("HOME", c.home);
    EXPECT_EQ(rtl::StringToUtf8(rtl::DefaultErrorFile(u"metaclear")), c.expected);
  }
}

class RtlErrorFileWritePosix : public ScratchFolder {
protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    fUmask = umask(022);
  }
  void TearDown() override {
    umask(fUmask);
    ScratchFolder::TearDown();
  }
  mode_t Mode(const std::string& name) const {
    struct stat info = {};
    EXPECT_EQ(lstat(Path(name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  }

private:
  mode_t fUmask = 022;
};

// Folders the tool makes for its own file are the user's alone; one that was
// there keeps its mode.
TEST_F(RtlErrorFileWritePosix, XdgStateHomeIsMadeWhenTheFileIsWritten) {
  fs::create_directory(Path("da"));
  chmod(Path("da").c_str(), 0755);
  const TEnvironment state("XDG_STATE_HOME", U8(Path("da/neu/zustand")));
  EXPECT_EQ(rtl::DefaultErrorFile(u"metaclear"),
            Name("da/neu/zustand") + u"/metaclear/metaclear.err");
  EXPECT_EQ(Names(), std::vector<std::string>{"da"});
  EXPECT_TRUE(fs::is_empty(Path("da")));  // only the write makes folders

  rtl::WriteDefaultErrorFile(u"metaclear", "Fehler: \"a\"\r\n");
  EXPECT_EQ(Read("da/neu/zustand/metaclear/metaclear.err"), "Fehler: \"a\"\r\n");
  for (const char* made : {"da/neu", "da/neu/zustand", "da/neu/zustand/metaclear"}) {
    EXPECT_EQ(Mode(made), 0700u) << made;
  }
  EXPECT_EQ(Mode("da"), 0755u);
  rtl::WriteDefaultErrorFile(u"metaclear", "Fehler: \"b\"\r\n");
  EXPECT_EQ(Read("da/neu/zustand/metaclear/metaclear.err"), "Fehler: \"b\"\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("da/neu/zustand/metaclear")),
                          fs::directory_iterator()),
            1);
}

TEST_F(RtlErrorFileWritePosix, BelowHomeTheStateFoldersAreMadeButNotHomeItself) {
  const TEnvironment state("XDG_STATE_HOME", std::nullopt);
  {
    const TEnvironment home("HOME", U8(Path("fehlt")));
    EXPECT_THROW(rtl::WriteDefaultErrorFile(u"metaclear", "x"), rtl::EFOpenError);
    EXPECT_TRUE(Names().empty());
  }
  fs::create_directory(Path("heim"));
  fs::create_directory(Path("heim/.local"));
  chmod(Path("heim/.local").c_str(), 0755);
  const TEnvironment home("HOME", U8(Path("heim")));
  rtl::WriteDefaultErrorFile(u"metaclear", "x");
  EXPECT_EQ(Read("heim/.local/state/metaclear/metaclear.err"), "x");
  EXPECT_EQ(Mode("heim/.local"), 0755u);
  EXPECT_EQ(Mode("heim/.local/state"), 0700u);
  EXPECT_EQ(Mode("heim/.local/state/metaclear"), 0700u);
  // Something that is no folder where a folder must be fails the write.
  fs::remove_all(Path("heim/.local/state"));
  Write("heim/.local/state", "keine Ordner");
  EXPECT_THROW(rtl::WriteDefaultErrorFile(u"metaclear", "y"), rtl::EFCreateError);
  EXPECT_EQ(Read("heim/.local/state"), "keine Ordner");
}

// root runs the tool with HOME or XDG_STATE_HOME of another user (su
// without "-", sudo -E): that user may have put links anywhere on the way to
// the state folder, the variable's folder itself included.
TEST_F(RtlErrorFileWritePosix, LinksOnTheWayAreFollowedOnlyForTheirOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "the links need owners the test can only give as root";
  struct TOwners {
    const char* what;
    uid_t linkOwner, targetOwner;
    bool followed;
  };
  const TOwners owners[] = {
      {"the user's own link", 0, kNobody, true},
      {"a link of the folder's owner", kNobody, kNobody, true},
      {"another user's link to the user's folder", kNobody, 0, false},
  };
  // The link, where the variables point (below the scratch folder), and
  // where the file then lands below the link's target.
  struct TPlace {
    const char* what;
    const char* link;
    std::optional<std::string> state;
    const char* home;
    const char* written;
  };
  const TPlace places[] = {
      {"below the home folder", "heim/.local/state/metaclear", std::nullopt, "heim",
       "metaclear.err"},
      {"the home folder itself", "heim-link", std::nullopt, "heim-link",
       ".local/state/metaclear/metaclear.err"},
      {"XDG_STATE_HOME itself", "zustand", "zustand", "heim", "metaclear/metaclear.err"},
      {"a folder on the way to XDG_STATE_HOME", "weg", "weg/zustand", "heim",
       "zustand/metaclear/metaclear.err"},
  };
  fs::create_directories(Path("heim/.local/state"));
  for (const TPlace& place : places) {
    SCOPED_TRACE(place.what);
    std::optional<std::string> state;
    if (place.state) state = U8(Path(*place.state));
    const TEnvironment stateHome("XDG_STATE_HOME", state);
    const TEnvironment home("HOME", U8(Path(place.home)));
    for (const TOwners& c : owners) {
      SCOPED_TRACE(c.what);
      fs::create_directory(Path("ziel"));
      ASSERT_EQ(chown(Path("ziel").c_str(), c.targetOwner, c.targetOwner), 0);
      fs::create_directory_symlink(Path("ziel"), Path(place.link));
      ASSERT_EQ(lchown(Path(place.link).c_str(), c.linkOwner, c.linkOwner), 0);
      if (c.followed) {
        rtl::WriteDefaultErrorFile(u"metaclear", "x");
        EXPECT_EQ(Read(std::string("ziel/") + place.written), "x");
      } else {
        EXPECT_THROW(rtl::WriteDefaultErrorFile(u"metaclear", "x"), rtl::Exception);
        EXPECT_TRUE(fs::is_empty(Path("ziel")));
      }
      EXPECT_TRUE(fs::is_symlink(Path(place.link)));
      fs::remove(Path(place.link));
      fs::remove_all(Path("ziel"));
    }
  }
}
