// Main options and identity: from the running service when it answers, else the local store.
#pragma once

#include <string>

#include "engine.h"

namespace standin {

std::string main_option_get(const std::string& key);
void main_option_set(const std::string& key, const std::string& value);
Json main_options_all();
// The device's own ID, as main_get_my_id answers it.
std::string my_id();

}  // namespace standin
