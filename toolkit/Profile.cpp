#include "toolkit/Profile.h"

#include "toolkit/Toolkit.h"

std::filesystem::path CProfile::DefaultPath() {
    return ConfigFilePath(AfxGetAppName().toStdString());
}
