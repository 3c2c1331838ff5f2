// The process-wide random generator of the crypto services (CSR PEM writing, software keys).
#pragma once

#include <mbedtls/ctr_drbg.h>

// Seeds the generator on the first successful call; throws
// std::runtime_error("Failed to initialize rnd.") when seeding fails (a later call retries).
void SeedSharedRng();
// The seeded generator, for mbedtls_ctr_drbg_random.
mbedtls_ctr_drbg_context* SharedRng();
