#pragma once
// The console's profile: the INI file named after the program,
// <$XDG_CONFIG_HOME or ~/.config>/<executable's base name>.ini.

#include "profile/IniFile.h"

#include <filesystem>

class Profile : public IniFile {
public:
    using IniFile::IniFile;

    static std::filesystem::path DefaultPath();
};
