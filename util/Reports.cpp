/*
 * Gives each thread its own warning sink, created on first use.
 */
#include "tanfield/Reports.h"

namespace tanfield
{
	namespace _detail
	{
		WarningSink &ThreadWarningSink( void )
		{
			static thread_local WarningSink sink;
			return sink;
		}
	}
}
