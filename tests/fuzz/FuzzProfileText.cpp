// The profile's text: any file content splits into lines that survive being
// written and read again; setting a key either is refused and changes nothing,
// or reads back exactly, through the written text as well, and leaves every
// other key as it was.
#include "FuzzSupport.h"

#include "link/Ascii.h"
#include "profile/ProfileText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto f = Fields(data, size, 6);
    const std::string& text = f[0];
    const std::string& section = f[1];
    const std::string& key = f[2];
    const std::string& value = f[3];
    const std::string& otherSection = f[4];
    const std::string& otherKey = f[5];

    const auto lines = IniSplit(text);
    Check(IniSplit(IniJoin(lines)) == lines);
    for (const std::string& line : lines) {
        Check(line.find('\n') == std::string::npos);
    }

    auto changed = lines;
    const bool written = IniSet(changed, section, key, value);
    Check(written == IniRefusal(section, key, value).empty());
    if (!written) {
        Check(changed == lines);
        return 0;
    }
    Check(changed.size() >= lines.size() && changed.size() <= lines.size() + 3);
    // Read back from the lines and from the text a save writes.
    Check(IniGet(changed, section, key) == value);
    const auto reread = IniSplit(IniJoin(changed));
    Check(IniGet(reread, section, key) == value);
    Check(IniSection(reread, section).size() >= 1);

    // Any other key keeps its value.
    const bool same =
        EqualsIgnoringCase(section, otherSection) && EqualsIgnoringCase(key, otherKey);
    if (!same) {
        Check(IniGet(reread, otherSection, otherKey) == IniGet(lines, otherSection, otherKey));
    }
    // Setting it again changes nothing more.
    auto twice = changed;
    Check(IniSet(twice, section, key, value) && twice == changed);
    return 0;
}
