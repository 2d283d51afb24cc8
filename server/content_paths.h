// The folder whose files the server serves, named from the working folder, and its default page.
#pragma once

#include <string>

inline const std::string contentFolder = "../repo/";
inline const std::string defaultPage = contentFolder + "portal.htm";

// The content folder as a full path in UTF-8, symbolic links resolved as far as the folder exists.
std::string contentFolderFullPath();
// The default page as a full path in UTF-8.
std::string defaultPageFullPath();
bool defaultPageExists();
bool contentFolderExists();
