from vamo._demo import main

main()
