#pragma once

const char* KestoraHostName();
