/*
 * Prepares the process first, then runs the googletest tests and returns their result.
 */
#include "performanceTestTool/ProgramProcess.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QVI::Testing::prepareProgramProcess();
    testing::InitGoogleTest(&argc, argv);
    return testing::UnitTest::GetInstance()->Run();
}
