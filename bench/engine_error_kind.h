#pragma once

// The kind of an engine failure, in one word, for the benches' tables: a file that fails is a
// result to report, not a reason to end the run.

#include <exception>
#include <new>
#include <string>

#include "pdf_cos/cos_exceptions.h"

namespace bench {

inline std::string engineErrorKind(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const pdf::CosPasswordException&) {
        return "password";
    } catch (const pdf::UnsupportedEncryptionException&) {
        return "encryption";
    } catch (const pdf::CosWorkLimitException&) {
        return "work";
    } catch (const pdf::CosParseException&) {
        return "parse";
    } catch (const pdf::UnsupportedFilterException&) {
        return "filter";
    } catch (const pdf::StateError&) {
        return "state";
    } catch (const pdf::ArgumentError&) {
        return "argument";
    } catch (const std::bad_alloc&) {
        return "memory";
    } catch (const std::exception&) {
        return "other";
    }
}

} // namespace bench
