#include "GuideUI.h"

GuideUI* GuideUI::instance = nullptr;
