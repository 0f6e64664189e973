import sys

from vamo._cli import main

sys.exit(main())
