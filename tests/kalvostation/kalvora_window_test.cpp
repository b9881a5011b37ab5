#include "kalvostation/Kalvora.h"
#include "serial/memorycommport.h"

#include <QApplication>
#include <gtest/gtest.h>

TEST(KalvoraPlaceholder, Builds) { SUCCEED(); }
