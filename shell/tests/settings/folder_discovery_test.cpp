/*
 * Checks where the game folder and its mods folder are looked for when none is stored, and that
 * stored ones win. Machine builds a profile and a OneDrive folder in a temporary place and points
 * HOME and OneDrive at them, so the functions under test see that machine through the environment
 * for as long as the object lives.
 */
#include "settings/folder_discovery.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantorix {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_test_file;

// "unset" has a meaning for OneDrive alone, where the variable itself is missing; prepare() treats
// it like "absent".
enum class Candidate { folder, file, absent, unset };

const char* name(Candidate c) {
  switch (c) {
    case Candidate::folder: return "folder";
    case Candidate::file: return "file";
    case Candidate::absent: return "absent";
    case Candidate::unset: return "unset";
  }
  // Reached only with a value outside the enumerators; the function must still return something.
  return "?";
}

// A profile folder and a OneDrive folder, each with "Zomboid" as a folder, as a file, or
// missing; the OneDrive variable may also be unset.
struct Machine {
  // root comes first because the two paths are built from it. The variables are optional so that
  // they can be set once the folders exist, and being declared last they are destroyed before root
  // is.
  TempDir root;
  std::filesystem::path profile = root / "profile";
  std::filesystem::path onedrive = root / "OneDrive";
  std::optional<ScopedEnv> home;
  std::optional<ScopedEnv> onedrive_var;

  Machine(Candidate in_profile, Candidate in_onedrive) {
    prepare(profile, in_profile);
    prepare(onedrive, in_onedrive);
    home.emplace("HOME", profile.string());
    onedrive_var.emplace("OneDrive", in_onedrive == Candidate::unset
                                         ? std::nullopt
                                         : std::optional<std::string>(onedrive.string()));
  }

  // The base folder is created in any case, so "absent" means that "Zomboid" is missing inside it,
  // not that the profile or OneDrive folder is.
  static void prepare(const std::filesystem::path& base, Candidate c) {
    std::filesystem::create_directories(base);
    if (c == Candidate::folder) std::filesystem::create_directories(base / "Zomboid");
    if (c == Candidate::file) write_test_file(base / "Zomboid", "not a folder");
  }
};

TEST(FolderDiscovery, TakesTheFirstExistingFolderOfProfileThenOneDrive) {
  for (auto in_profile : {Candidate::folder, Candidate::file, Candidate::absent}) {
    for (auto in_onedrive :
         {Candidate::folder, Candidate::file, Candidate::absent, Candidate::unset}) {
      // Lives for one combination; its variables must be released before the next machine sets
      // them. The loops give 3 x 4 = 12 machines.
      Machine machine(in_profile, in_onedrive);
      std::optional<std::filesystem::path> expected;
      // A plain file named "Zomboid" counts as missing: with a file in the profile and a folder in
      // OneDrive, OneDrive wins.
      if (in_profile == Candidate::folder)
        expected = machine.profile / "Zomboid";
      else if (in_onedrive == Candidate::folder)
        expected = machine.onedrive / "Zomboid";

      SCOPED_TRACE(std::string("profile ") + name(in_profile) + ", OneDrive " + name(in_onedrive));
      EXPECT_EQ(detect_zomboid_dir(), expected);
      EXPECT_EQ(resolved_zomboid_dir({}), expected);
      // "mods" is appended without looking, as no machine here has such a folder.
      EXPECT_EQ(resolved_mods_dir({}),
                expected ? std::optional(*expected / "mods") : std::nullopt);
    }
  }
}

TEST(FolderDiscovery, ALinkToAFolderCounts) {
  Machine machine(Candidate::absent, Candidate::absent);
  std::filesystem::create_directories(machine.root / "elsewhere");
  std::filesystem::create_directory_symlink(machine.root / "elsewhere", machine.profile / "Zomboid");
  // The result is the link's own path, not the folder it leads to.
  EXPECT_EQ(detect_zomboid_dir(), machine.profile / "Zomboid");
}

TEST(FolderDiscovery, StoredFoldersAreTakenAsTheyAreWithoutLooking) {
  Machine machine(Candidate::folder, Candidate::unset);
  const AppSettings stored{"/nowhere/mods", "/nowhere/Zomboid", std::nullopt};
  EXPECT_EQ(resolved_mods_dir(stored), std::filesystem::path("/nowhere/mods"));
  EXPECT_EQ(resolved_zomboid_dir(stored), std::filesystem::path("/nowhere/Zomboid"));
  // An empty stored text still counts as stored: it gives an empty path instead of starting the
  // search, although this machine has a folder to find.
  EXPECT_EQ(resolved_zomboid_dir({std::nullopt, "", std::nullopt}), std::filesystem::path(""));

  // The mods folder never comes from a stored game folder.
  const AppSettings game_only{std::nullopt, "/nowhere/Zomboid", std::nullopt};
  EXPECT_EQ(resolved_mods_dir(game_only), machine.profile / "Zomboid" / "mods");
  // Covers the first machine's variables while that one is still alive. The two are destroyed in
  // reverse order, so the environment unwinds properly.
  Machine empty(Candidate::absent, Candidate::unset);
  EXPECT_EQ(resolved_mods_dir(game_only), std::nullopt);
}

}  // namespace
}  // namespace vantorix
