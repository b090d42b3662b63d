#include <characterSet.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Card and computer names are UTF-8; the "C" character set would refuse any that is not ASCII.
    Os::useEnvironmentCharacterSet();
    testing::InitGoogleTest(&argc, argv);
    return testing::UnitTest::GetInstance()->Run();
}
