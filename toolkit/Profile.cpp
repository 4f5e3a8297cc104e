/*
 * Names the default INI file after the running executable's file name.
 */
#include "toolkit/Profile.h"

#include "toolkit/Toolkit.h"

std::filesystem::path Profile::DefaultPath() {
    return ConfigFilePath(AfxGetAppName().toStdString());
}
