#pragma once

const char* mgLibraryName();
