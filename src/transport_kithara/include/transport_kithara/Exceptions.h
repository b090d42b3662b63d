// Errors of the real-time transport: one exception kind per qviErr code, the code's standard
// message, and the translation of runtime (KS) error codes into qviErr.
#pragma once

#include <qvi.h>

#include <cstdint>
#include <exception>
#include <string>

namespace QVI {

class GenericException : public std::exception {
public:
    GenericException(qviErr code, const std::string& message) noexcept;
    ~GenericException() override = default;
    GenericException(const GenericException&) = default;
    GenericException& operator=(const GenericException&) = default;

    const char* what() const noexcept override;
    qviErr getErrorCode() const noexcept { return code; }

private:
    std::string message;
    qviErr code;
};

#define QVI_DECLARE_EXCEPTION_KIND(Kind, Code)                                                                         \
    class Kind : public GenericException {                                                                             \
    public:                                                                                                            \
        explicit Kind(const std::string& message) noexcept : GenericException(Code, message) {}                        \
    }

QVI_DECLARE_EXCEPTION_KIND(NotInitializedException, QVI_ERR_NOT_INITIALIZED);
QVI_DECLARE_EXCEPTION_KIND(InvalidStateException, QVI_ERR_INVALID_STATE);
QVI_DECLARE_EXCEPTION_KIND(NotOpenedException, QVI_ERR_NOT_OPENED);
QVI_DECLARE_EXCEPTION_KIND(NoImageDataAvailableException, QVI_ERR_NO_IMAGE_DATA_AVAILABLE);
QVI_DECLARE_EXCEPTION_KIND(NotFoundException, QVI_ERR_NOT_FOUND);
QVI_DECLARE_EXCEPTION_KIND(InvalidParameterException, QVI_ERR_INVALID_PARAMETER);
QVI_DECLARE_EXCEPTION_KIND(NotAvailableException, QVI_ERR_NOT_AVAILABLE);
QVI_DECLARE_EXCEPTION_KIND(FunctionNotAvailableException, QVI_ERR_FUNCTION_NOT_AVAILABLE);
QVI_DECLARE_EXCEPTION_KIND(TimeoutException, QVI_ERR_TIMEOUT);
QVI_DECLARE_EXCEPTION_KIND(AbortedException, QVI_ERR_ABORTED);
QVI_DECLARE_EXCEPTION_KIND(FileOperationFailureException, QVI_ERR_FILE_OPERATION_FAILURE);
QVI_DECLARE_EXCEPTION_KIND(FileOperationFatalErrorException, QVI_ERR_FILE_OPERATION_FATAL_ERROR);
QVI_DECLARE_EXCEPTION_KIND(NoAccessException, QVI_ERR_NO_ACCESS);
QVI_DECLARE_EXCEPTION_KIND(WrongBufferSizeException, QVI_ERR_WRONG_BUFFER_SIZE);
QVI_DECLARE_EXCEPTION_KIND(InvalidBufferException, QVI_ERR_INVALID_BUFFER);
QVI_DECLARE_EXCEPTION_KIND(ResourceInUseException, QVI_ERR_RESOURCE_IN_USE);
QVI_DECLARE_EXCEPTION_KIND(NotImplementedException, QVI_ERR_NOT_IMPLEMENTED);
QVI_DECLARE_EXCEPTION_KIND(InvalidHandleException, QVI_ERR_INVALID_HANDLE);
QVI_DECLARE_EXCEPTION_KIND(IOErrorException, QVI_ERR_IO_ERROR);
QVI_DECLARE_EXCEPTION_KIND(ParsingErrorException, QVI_ERR_PARSING_ERROR);
QVI_DECLARE_EXCEPTION_KIND(InvalidValueException, QVI_ERR_INVALID_VALUE);
QVI_DECLARE_EXCEPTION_KIND(ResourceExhaustedException, QVI_ERR_RESOURCE_EXHAUSTED);
QVI_DECLARE_EXCEPTION_KIND(OutOfMemoryException, QVI_ERR_OUT_OF_MEMORY);
QVI_DECLARE_EXCEPTION_KIND(BusyException, QVI_ERR_BUSY);

#undef QVI_DECLARE_EXCEPTION_KIND

// "Code: [<code>] - Error description: ErrCode: <code>"
std::string makeErrorMessage(int32_t code);

// Returns on 0; throws the kind of a code in -123..-100, else a GenericException with the code.
void throwOnError(qviErr code);
// The same with a message of the caller's.
void throwOnError(qviErr code, const std::string& message);

// Translates a runtime error code (KSError); codes the table does not know give QVI_ERR_UNKNOWN.
qviErr toQviErr(uint32_t ksError) noexcept;

} // namespace QVI
