# The S3-compatible test peer (scripts/s3peer): its own end-to-end check.
uploader_e2e_test(s3peer_test)
