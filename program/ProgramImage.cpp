#include "program/ProgramImage.h"
